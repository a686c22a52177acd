// Server transactions, levels, table links and the transaction context.
#include <algorithm>
#include <tuple>
#include <vector>

#include "nxllException.h"
#include "nxsrServerEngineInt.h"
#include "nxsrTimeoutHandling.h"
#include "plString.h"

// Registers each class of the file with its base class and its name under the platform's
// class-info scheme.
PL_CLASS_INFO_IMPL(TnxServerTransactionLevelTableLink, TnxObject, "TnxServerTransactionLevelTableLink", nullptr)
PL_CLASS_INFO_IMPL(TnxServerTransactionLevel, TnxBaseTransactionLevel, "TnxServerTransactionLevel", nullptr)
PL_CLASS_INFO_IMPL(TnxServerTransaction, TnxBaseTransaction, "TnxServerTransaction", nullptr)
PL_CLASS_INFO_IMPL(TnxServerTransContextOwnedTransaction, TnxServerTransaction,
                   "TnxServerTransContextOwnedTransaction", nullptr)
PL_CLASS_INFO_IMPL(TnxServerTransContext, TnxAbstractTransContext, "TnxServerTransContext", nullptr)

namespace {

// The error carried by the exception that commit and rollback raise while the current level is
// locked. stcConverted turns that exception into a result code.
constexpr TnxResult kLevelInUse = nxErrReentered;
// A thread with this much time left or less does not wait.
constexpr std::int32_t kMinWaitMs = 5;

// Counts the table link padlocks this thread holds through TnxTransLinksGuard. It is one sum over
// all tables, not a count per table. Unlocked takes one off while it lets a padlock go, so
// srtTransLinksPadlockHeld reports what the thread holds at that moment.
thread_local std::int32_t tTransLinksHeld = 0;

// dynamic_cast gives null for a null object or for one that is not a session. Callers then report
// an unknown session.
TnxAbstractSession* sessionOf(platform::TObject* aObject) { return dynamic_cast<TnxAbstractSession*>(aObject); }

// The session that owns the link's transaction. Conflict checks compare it between the requester
// and the holder, because a wait on one's own session cannot end.
platform::TObject* owningSessionOf(TnxServerTransactionLevelTableLink* aLink) {
  return aLink->Transaction()->btOwningSession;
}

// A flush that failed has set the fatal-error latch: every client reads from
// now on only that operations are suspended and that the exception log says
// why. The entry names the I/O error, the journal that stays for recovery at
// the next start and the table files the commit wrote.
void logFailedFlush(platform::TObject* aSession, const nxString& aJournal, const std::vector<TnxBaseFile*>& aFiles,
                    const std::exception& aError) {
  // Without a server session, or without its engine, nothing is logged. The flush's exception
  // still reaches the caller.
  auto* session = platform::objectAs<TnxServerSession>(aSession);
  TnxServerEngine* engine = session ? session->ServerEngine() : nullptr;
  if (!engine) return;
  // An engine exception gives its own message. Any other std::exception gives its what() text,
  // read as UTF-8.
  const auto* engineError = dynamic_cast<const EnxBaseException*>(&aError);
  const nxString error = engineError ? engineError->Message() : platform::fromUtf8(aError.what());
  // The journal name is read in stCommitTopLevel before the flush, and it is empty when the flush
  // list had no journal.
  const nxString journal = aJournal.empty() ? nxString(u"the commit had no journal")
                                            : u"its journal \"" + aJournal + u"\" stays for recovery at the next start";
  nxString files;
  // Each file adds its name in quotes, with a comma between names. For files A and B this yields
  // "A", "B". An empty list leaves the text empty.
  for (const TnxBaseFile* f : aFiles) files += (files.empty() ? u"\"" : u", \"") + f->FileName() + u"\"";
  const platform::FormatArg args[] = {platform::FormatArg(error), platform::FormatArg(journal),
                                      platform::FormatArg(files)};
  // The three %s take, in order, the error text, the journal sentence and the file list. The entry
  // is logged at fatal level under nxErrTransactionCorrupt.
  engine->lcLog(u"A commit's flush failed, and server operations are suspended: %s; %s; the table files it wrote: %s",
                std::span<const platform::FormatArg>(args), nxErrTransactionCorrupt, lpFatal);
}

// The number of granted links other than aExcept.
std::int32_t grantedCountExcept(TnxServerRootTable* aTable, TnxServerTransactionLevelTableLink* aExcept) {
  // The conflict text uses this count to choose between "a conflicting" and "multiple
  // conflicting". The caller passes the requester's converted link as aExcept, so its own shared
  // link is not counted.
  std::int32_t count = 0;
  for (auto* l = aTable->srtTransLinksGrantedHead; l; l = l->ttlTableNext)
    if (l != aExcept) ++count;
  return count;
}

}  // namespace

// ---- Padlock guard ---------------------------------------------------------------------

TnxTransLinksGuard::TnxTransLinksGuard(TnxServerRootTable* aTable) : padlock_(*aTable->TransLinksPadlock()) {
  // The padlock is taken before the count goes up, so the count never claims a padlock the thread
  // is still waiting for.
  padlock_.Lock();
  ++tTransLinksHeld;
}

// The release runs in reverse order of the constructor: the count comes down first, then the
// padlock goes.
TnxTransLinksGuard::~TnxTransLinksGuard() {
  --tTransLinksHeld;
  padlock_.Unlock();
}

// Lets the guard's padlock go for the life of this object and takes it back on destruction. The
// count follows both steps. The deadlock path uses it so stlDeadlock can take other tables'
// padlocks.
TnxTransLinksGuard::Unlocked::Unlocked(TnxTransLinksGuard& aGuard) : guard_(aGuard) {
  --tTransLinksHeld;
  guard_.padlock_.Unlock();
}

TnxTransLinksGuard::Unlocked::~Unlocked() {
  guard_.padlock_.Lock();
  ++tTransLinksHeld;
}

// True while this thread holds any table's link padlock through a guard. stlDeadlock asserts that
// it is false.
bool srtTransLinksPadlockHeld() { return tTransLinksHeld > 0; }

// The key is the folder path, a backslash and the root name. A table with no folder gets a key
// that starts with the backslash. For folder path C:\Data and root Orders the key is
// C:\Data\Orders. Keys sort a transaction's link list and set the order in which commits take
// their padlocks.
nxString srtTableKey(TnxServerRootTable* aTable) {
  nxString key = aTable->Folder() ? aTable->Folder()->Path() : nxString();
  key += u'\\';
  key += aTable->RootName();
  return key;
}

// ---- Cursors -------------------------------------------------------------------------------

TnxServerTransLinkCursor::~TnxServerTransLinkCursor() {
  // Detaching here keeps the link's cursor list from holding a pointer to a freed cursor.
  if (stcTransLink) stcDetach();
}

// This form of the content lock returns nxErrInvalidHandle whatever the arguments are.
TnxResult TnxServerTransLinkCursor::sbcBeginContentLock(bool, bool, bool) { return nxErrInvalidHandle; }

// Appends the cursor at the tail of the link's doubly linked cursor list. The cursor must not be
// attached anywhere yet. Every caller in this file does this under the table's link padlock.
void TnxServerTransLinkCursor::stcAttach(TnxServerTransactionLevelTableLink* aLink) {
  nxAssert(stcTransLink == nullptr && !stcTransLinkPrev && !stcTransLinkNext, "Cursor attached to two links");
  stcTransLinkPrev = aLink->ttlCursorsTail;
  if (stcTransLinkPrev)
    stcTransLinkPrev->stcTransLinkNext = this;
  else
    aLink->ttlCursorsHead = this;
  aLink->ttlCursorsTail = this;
  stcTransLink = aLink;
}

// Unlinks the cursor, patching its neighbours or the link's head or tail. With cursors A, B and C,
// detaching B leaves A.next = C and C.prev = A. An unattached cursor is left as it is.
void TnxServerTransLinkCursor::stcDetach() {
  TnxServerTransactionLevelTableLink* link = stcTransLink;
  if (!link) return;
  (stcTransLinkPrev ? stcTransLinkPrev->stcTransLinkNext : link->ttlCursorsHead) = stcTransLinkNext;
  (stcTransLinkNext ? stcTransLinkNext->stcTransLinkPrev : link->ttlCursorsTail) = stcTransLinkPrev;
  stcTransLinkPrev = stcTransLinkNext = nullptr;
  stcTransLink = nullptr;
}

// Test hooks, null unless set. The deadlock hook runs after the padlock is let go and before the
// level is rolled back. The commit hook runs after the exclusive commits have ended and before the
// flush.
std::atomic<void (*)()> nxsrDeadlockTestHook{nullptr};
std::atomic<void (*)()> nxsrCommitFlushTestHook{nullptr};

// Gets a shared or exclusive transaction lock on aTable for this cursor. It first tries the link
// the transaction already holds. It then tries an in-place or already granted upgrade. Only after
// that does it make a new link, which is granted, failed or queued under the padlock; a queued
// link is waited for outside the padlock. It returns 0, nxErrLockTimeout, nxErrDeadlock,
// nxErrTableReadOnly or the transaction's state error. On any failure aReason tells why.
TnxResult TnxServerTransLinkCursor::sbcBeginTransContentLock(TnxServerTransaction* aTrans, TnxServerRootTable* aTable,
                                                             bool aExclusive, bool aConditional,
                                                             TnxLockFailureReason* aReason) {
  // A cursor with no link takes the one its transaction already holds for this table's key. All of
  // a transaction's cursors on one table therefore share one link.
  if (!stcTransLink) {
    if (TnxServerTransactionLevelTableLink* found = aTrans->LinkFor(aTable)) {
      TnxTransLinksGuard guard(aTable);
      stcAttach(found);
    }
  }
  // A non-null convertFrom means the transaction already holds this table, so only an upgrade can
  // be asked for.
  TnxServerTransactionLevelTableLink* convertFrom = stcTransLink;
  if (convertFrom) {
    if (const TnxResult state = convertFrom->Transaction()->CheckState()) return state;
    // A shared request is always covered by the held link, and so is any request on a link that is
    // already exclusive. A snapshot link cannot be upgraded.
    if (!aExclusive || convertFrom->ttlExclusive) return 0;
    if (convertFrom->ttlSnapshot) return nxErrTableReadOnly;
  } else if (const TnxResult state = aTrans->CheckState()) {
    return state;
  }
  // An upgrade belongs to the current level: its commit, rollback and
  // completion rules work on that level.
  TnxServerTransactionLevel* level = aTrans->CurrentLevel();

  // The new link. It stays null on every path that returns from inside the block below.
  TnxServerTransactionLevelTableLink* link = nullptr;
  {
    // One holding of the padlock from the look at the upgrade slot to the
    // new link: another transaction's upgrade cannot take the slot between.
    TnxTransLinksGuard guard(aTable);
    // Another cursor of the same transaction has already upgraded this link, and that upgrade was
    // granted. This cursor moves onto it and no new link is made.
    if (convertFrom) {
      if (TnxServerTransactionLevelTableLink* upgraded = convertFrom->ttlConvertTo;
          upgraded && upgraded->ttlState == ttlsGranted) {
        stcDetach();
        stcAttach(upgraded);
        return 0;
      }
      // When the transaction's own shared link is the only granted one and belongs to the current
      // level, it is turned exclusive in place. A link of an outer level gets a separate upgrade
      // link instead, which stlRollbackLinks can undo by going back to the shared link.
      if (aTable->srtTransLinksGrantedHead == convertFrom && aTable->srtTransLinksGrantedTail == convertFrom &&
          convertFrom->ttlTransactionLevel == level) {
        convertFrom->ttlExclusive = true;
        return 0;
      }
      // The table has one upgrade slot, and ttlAddToTable asserts that it is empty. If any upgrade
      // already waits there, this request ends in nxErrDeadlock. The level rolled back is the one
      // that holds the shared link, not necessarily the current level.
      if (aTable->srtTransLinksPendingUpgrade) {
        // Decided and marked under the padlock; the rollback of the level's
        // links takes other tables' padlocks, so it runs without this one.
        TnxServerTransactionLevel* deadlocked = convertFrom->ttlTransactionLevel;
        deadlocked->MarkDeadlock();
        TnxTransLinksGuard::Unlocked unlocked(guard);
        if (auto hook = nxsrDeadlockTestHook.load()) hook();
        // stlDeadlock rolls back every level from the current one back to and including the
        // deadlocked one.
        deadlocked->stlDeadlock();
        return nxErrDeadlock;
      }
    }
    // The constructor checks for a conflict and decides the state under this padlock. A link that
    // must wait is put in the table's queue or in its upgrade slot.
    link = platform::create<TnxServerTransactionLevelTableLink>(level, aTable, aExclusive, convertFrom, aReason);
    // A failed link has joined no list, so freeing it undoes nothing. aReason has already been
    // filled by the conflict check.
    if (link->ttlState == ttlsFailed) {
      platform::TObject::free(link);
      return nxErrLockTimeout;
    }
    if (link->ttlState == ttlsGranted) {
      // Granted at once: no wait, no second round on the padlock.
      if (stcTransLink != link) {
        stcDetach();
        stcAttach(link);
      }
      // Clearing ttlReason keeps the link from holding the caller's reason object once the call
      // returns.
      link->ttlReason = nullptr;
      return 0;
    }
    // A conditional request gets no event, so it is not waited for. It is granted only if another
    // thread grants it between the padlock being let go and the check below.
    if (!aConditional) link->CreateEvent();
  }
  // WaitFor waits outside the padlock, for at most the thread's remaining timeout.
  if (link->ttlEvent) link->WaitFor();
  TnxTransLinksGuard guard(aTable);
  // Freeing the link takes it out of the queue, the transaction and the level. The queue is then
  // processed so that links behind it can move on.
  if (link->ttlState != ttlsGranted) {
    // It may have been granted after the wait ran out: then it takes part
    // in the queue no more either way.
    platform::TObject::free(link);
    srtProcessPendingLinks(aTable);
    return nxErrLockTimeout;
  }
  // An upgrade granted after the wait already took the shared link's cursors in
  // ttlCompleteUpgrade. This step attaches only the requesting cursor, if it is not attached yet.
  if (stcTransLink != link) {
    stcDetach();
    stcAttach(link);
  }
  link->ttlReason = nullptr;
  nxAssert(link->ttlState == ttlsGranted, "Content lock granted without a granted link");
  nxAssert(!aExclusive || (link->ttlExclusive && aTable->srtTransLinksGrantedHead == link &&
                           aTable->srtTransLinksGrantedTail == link),
           "Exclusive content lock is not the only granted link");
  return 0;
}

// ---- Links --------------------------------------------------------------------------------

TnxServerTransactionLevelTableLink::TnxServerTransactionLevelTableLink(TnxServerTransactionLevel* aTransactionLevel,
                                                                       TnxServerRootTable* aTable, bool aExclusive,
                                                                       TnxServerTransactionLevelTableLink* aConvertFrom,
                                                                       TnxLockFailureReason* aReason)
    : ttlReason(aReason), ttlTransactionLevel(aTransactionLevel), ttlTable(aTable), ttlExclusive(aExclusive) {
  // A snapshot transaction gets a granted link at once on every table except unnamed temporary
  // ones. The link goes on the table's separate snapshot list, which the conflict check never
  // reads. Such a link is never exclusive.
  TnxServerTransaction* trans = aTransactionLevel->Transaction();
  if (trans->State().contains(tsSnapshot) && aTable->TableScope() != tsTempUnnamed) {
    nxAssert(!aExclusive, "Exclusive link of a snapshot transaction");
    ttlSnapshot = true;
    ttlState = ttlsGranted;
    ttlAddToTransaction();
    ttlAddToLevel();
    ttlAddToTable();
    return;
  }
  // An upgrade is tied to its shared link in both directions. It joins the transaction and the
  // level only when it is granted. While it waits it occupies only the table's upgrade slot. A
  // failed upgrade joins nothing, and its destructor unties it.
  if (aConvertFrom) {
    nxAssert(aConvertFrom->ttlTable == aTable && aConvertFrom->Transaction() == trans &&
                 aConvertFrom->ttlTransactionLevel->tlLevel <= aTransactionLevel->tlLevel && !aConvertFrom->ttlConvertTo,
             "Invalid upgrade link");
    ttlConvertFrom = aConvertFrom;
    aConvertFrom->ttlConvertTo = this;
    ttlState = ttlsPendingUpgrade;
    // srtCheckLinkConflict returns 0 for grant, 1 for wait and anything else for fail.
    switch (srtCheckLinkConflict(aTable, this)) {
      case 0:
        ttlState = ttlsGranted;
        ttlCompleteUpgrade();
        break;
      case 1:
        ttlAddToTable();
        break;
      default:
        ttlState = ttlsFailed;
        break;
    }
    return;
  }
  // A new link that is granted or pending joins the transaction, its level and the table: the
  // granted list, or the tail of the pending queue. A failed link joins none of them.
  switch (srtCheckLinkConflict(aTable, this)) {
    case 0:
      ttlState = ttlsGranted;
      ttlAddToTransaction();
      ttlAddToLevel();
      ttlAddToTable();
      break;
    case 1:
      ttlState = ttlsPending;
      ttlAddToTransaction();
      ttlAddToLevel();
      ttlAddToTable();
      break;
    default:
      ttlState = ttlsFailed;
      break;
  }
}

// Cursors are moved off the link first, then the upgrade pointers are cleared in both directions.
// This is how freeing a shared link clears its upgrade's ttlConvertFrom. Each list is left only if
// the matching flag says the link joined it.
TnxServerTransactionLevelTableLink::~TnxServerTransactionLevelTableLink() {
  while (ttlCursorsHead) ttlCursorsHead->stcDetach();
  if (ttlConvertFrom && ttlConvertFrom->ttlConvertTo == this) ttlConvertFrom->ttlConvertTo = nullptr;
  if (ttlConvertTo && ttlConvertTo->ttlConvertFrom == this) ttlConvertTo->ttlConvertFrom = nullptr;
  ttlConvertFrom = ttlConvertTo = nullptr;
  if (ttlTransactionAdded) ttlRemoveFromTransaction();
  if (ttlTransactionLevelAdded) ttlRemoveFromLevel();
  if (ttlTableAdded) ttlRemoveFromTable();
  ttlEvent.reset();
}

TnxServerTransaction* TnxServerTransactionLevelTableLink::Transaction() const {
  return ttlTransactionLevel->Transaction();
}

// The event is made at most once. Only unconditional waits call this.
void TnxServerTransactionLevelTableLink::CreateEvent() {
  if (!ttlEvent) ttlEvent.reset(platform::create<TnxEvent>());
}

// Waits only when there is an event and more than kMinWaitMs of timeout is left. With 3 ms left it
// does not wait and returns timeout unless the link is already granted. Exceptions from the wait
// count as not signalled. The result comes from ttlState, read under the padlock.
TnxResult TnxServerTransactionLevelTableLink::WaitFor() {
  bool signalled = false;
  const std::int32_t remaining = nxRemainingTimeout();
  if (ttlEvent && remaining > kMinWaitMs) {
    try {
      signalled = ttlEvent->WaitForQuietly(static_cast<TnxWord32>(remaining)) == nxWaitSignaled;
    } catch (...) {
      signalled = false;
    }
  }
  TnxTransLinksGuard guard(ttlTable);
  // The signaller set it under the padlock: it is done with the event.
  if (signalled) ttlEvent.reset();
  return ttlState == ttlsGranted ? 0 : nxErrLockTimeout;
}

// Returns pointers to the head and tail fields of the table list that the link belongs in, so
// callers edit the table's list in place. That is the pending queue, the snapshot list or the
// granted list.
std::pair<TnxServerTransactionLevelTableLink**, TnxServerTransactionLevelTableLink**>
TnxServerTransactionLevelTableLink::ttlTableList(bool aPending) const {
  TnxServerRootTable& t = *ttlTable;
  if (aPending) return {&t.srtTransLinksPendingHead, &t.srtTransLinksPendingTail};
  if (ttlSnapshot) return {&t.srtTransLinksSnapshotGrantedHead, &t.srtTransLinksSnapshotGrantedTail};
  return {&t.srtTransLinksGrantedHead, &t.srtTransLinksGrantedTail};
}

// Appends the link to the table list that matches its state. ttlTableListState records that list,
// so removal finds the same list even after ttlState has changed.
void TnxServerTransactionLevelTableLink::ttlAddToTable() {
  nxAssert(!ttlTableAdded, "Link added to its table twice");
  TnxServerRootTable& t = *ttlTable;
  TnxServerTransactionLevelTableLink** head = nullptr;
  TnxServerTransactionLevelTableLink** tail = nullptr;
  switch (ttlState) {
    case ttlsPending:
      std::tie(head, tail) = ttlTableList(true);
      break;
    case ttlsPendingUpgrade:
      nxAssert(t.srtTransLinksPendingUpgrade == nullptr, "Second pending upgrade on one table");
      t.srtTransLinksPendingUpgrade = this;
      ttlTableListState = ttlsPendingUpgrade;
      ttlTableAdded = true;
      return;
    case ttlsGranted:
      std::tie(head, tail) = ttlTableList(false);
      break;
    case ttlsFailed:
      nxAssert(false, "Failed link added to its table");
      return;
  }
  // A tail append keeps the pending queue in arrival order, which srtProcessPendingLinks relies on
  // when it grants from the head.
  ttlTablePrev = *tail;
  ttlTableNext = nullptr;
  (ttlTablePrev ? ttlTablePrev->ttlTableNext : *head) = this;
  *tail = this;
  ttlTableListState = ttlState;
  ttlTableAdded = true;
}

// Removes the link from the list recorded when it was added. A link that was never added, or was
// already removed, is left as it is, which makes a second call harmless.
void TnxServerTransactionLevelTableLink::ttlRemoveFromTable() {
  if (!ttlTableAdded) return;
  TnxServerRootTable& t = *ttlTable;
  TnxServerTransactionLevelTableLink** head = nullptr;
  TnxServerTransactionLevelTableLink** tail = nullptr;
  switch (ttlTableListState) {
    case ttlsPending:
      std::tie(head, tail) = ttlTableList(true);
      break;
    case ttlsPendingUpgrade:
      nxAssert(t.srtTransLinksPendingUpgrade == this, "Upgrade slot holds another link");
      t.srtTransLinksPendingUpgrade = nullptr;
      ttlTableAdded = false;
      return;
    default:
      std::tie(head, tail) = ttlTableList(false);
      break;
  }
  nxAssert(ttlTablePrev ? ttlTablePrev->ttlTableNext == this : *head == this, "Broken table link list");
  nxAssert(ttlTableNext ? ttlTableNext->ttlTablePrev == this : *tail == this, "Broken table link list");
  (ttlTablePrev ? ttlTablePrev->ttlTableNext : *head) = ttlTableNext;
  (ttlTableNext ? ttlTableNext->ttlTablePrev : *tail) = ttlTablePrev;
  ttlTablePrev = ttlTableNext = nullptr;
  ttlTableAdded = false;
}

// The key is computed once and kept. The list is sorted and rejects duplicates, so a transaction
// holds at most one listed link per table key. Upgrade completion and rollback therefore always
// take one entry out before they put the other in.
void TnxServerTransactionLevelTableLink::ttlAddToTransaction() {
  nxAssert(!ttlTransactionAdded, "Link added to its transaction twice");
  if (ttlTableKey.empty()) ttlTableKey = srtTableKey(ttlTable);
  TnxOwned<platform::TStringList>& list = Transaction()->stTableLinks;
  if (!list) {
    // Made on first use: many transactions touch no table.
    list.reset(platform::create<platform::TStringList>(platform::Duplicates::error, true));
    list->setSorted(true);
  }
  list->addObject(ttlTableKey, this);
  ttlTransactionAdded = true;
}

void TnxServerTransactionLevelTableLink::ttlRemoveFromTransaction() {
  if (!ttlTransactionAdded) return;
  platform::TStringList& list = *Transaction()->stTableLinks;
  // A link is in the list once, under its own key (keys are unique): among
  // a few links its object finds it sooner than a search by key would.
  constexpr int kScannedLinks = 8;
  int index = -1;
  // With up to 8 entries the scan matches on the object. Beyond that a sorted find by key is done
  // and the object at that index is checked. If neither finds the link, nothing is deleted and the
  // flag is still cleared.
  if (list.count() <= kScannedLinks) {
    for (int i = 0; i < list.count() && index < 0; ++i)
      if (list.objects(i) == this) index = i;
  } else if (!list.find(ttlTableKey, index) || list.objects(index) != this) {
    index = -1;
  }
  if (index >= 0) list.deleteAt(index);
  ttlTransactionAdded = false;
}

// Appends the link at the tail of its level's list. Level teardown, rollback and commit walk this
// list from the head.
void TnxServerTransactionLevelTableLink::ttlAddToLevel() {
  nxAssert(!ttlTransactionLevelAdded, "Link added to its level twice");
  TnxServerTransactionLevel& level = *ttlTransactionLevel;
  ttlTransactionLevelPrev = level.stlTableLinksTail;
  ttlTransactionLevelNext = nullptr;
  (ttlTransactionLevelPrev ? ttlTransactionLevelPrev->ttlTransactionLevelNext : level.stlTableLinksHead) = this;
  level.stlTableLinksTail = this;
  ttlTransactionLevelAdded = true;
}

// Unlinks the link from its level's list. A link that is not in the list is left as it is.
void TnxServerTransactionLevelTableLink::ttlRemoveFromLevel() {
  if (!ttlTransactionLevelAdded) return;
  TnxServerTransactionLevel& level = *ttlTransactionLevel;
  (ttlTransactionLevelPrev ? ttlTransactionLevelPrev->ttlTransactionLevelNext : level.stlTableLinksHead) =
      ttlTransactionLevelNext;
  (ttlTransactionLevelNext ? ttlTransactionLevelNext->ttlTransactionLevelPrev : level.stlTableLinksTail) =
      ttlTransactionLevelPrev;
  ttlTransactionLevelPrev = ttlTransactionLevelNext = nullptr;
  ttlTransactionLevelAdded = false;
}

// Moves every cursor of aFrom to the tail of this link, keeping their order, until aFrom has none
// left.
void TnxServerTransactionLevelTableLink::ttlTakeCursors(TnxServerTransactionLevelTableLink* aFrom) {
  while (TnxServerTransLinkCursor* cursor = aFrom->ttlCursorsHead) {
    cursor->stcDetach();
    cursor->stcAttach(this);
  }
}

// The upgrade takes the shared link's place in the transaction and in the table. When both links
// are at the same level, the shared link is freed and its cursors move over. Otherwise the shared
// link stays in its outer level's list, with its cursors, so a rollback of the inner level can
// restore it.
void TnxServerTransactionLevelTableLink::ttlCompleteUpgrade() {
  TnxServerTransactionLevelTableLink* from = ttlConvertFrom;
  nxAssert(from != nullptr, "Upgrade without its converted link");
  from->ttlRemoveFromTransaction();
  from->ttlRemoveFromTable();
  if (from->ttlTransactionLevel == ttlTransactionLevel) {
    from->ttlRemoveFromLevel();
    ttlTakeCursors(from);
    platform::TObject::free(from);  // clears ttlConvertFrom
  }
  // The upgrade joins the transaction only after from has left it, because the list rejects a
  // second entry with the same key.
  ttlAddToTransaction();
  ttlAddToLevel();
  ttlAddToTable();
}

// ---- Root-table queue ------------------------------------------------------------------

std::int32_t srtCheckLinkConflict(TnxServerRootTable* aTable, TnxServerTransactionLevelTableLink* aLink) {
  // Returns 0 to grant, 1 to wait or 2 to fail. Only the granted list is read, so snapshot links
  // and other waiting links never block a request here. Clearing the reason matters only on the
  // first check, because filling it detaches it from the link.
  if (aLink->ttlReason) aLink->ttlReason->Clear();
  TnxServerTransactionLevelTableLink* head = aTable->srtTransLinksGrantedHead;
  if (!head) return 0;
  platform::TObject* session = owningSessionOf(aLink);
  // Example for an exclusive request: shared links of sessions S1 and S2 are granted, and S1
  // upgrades. The loop skips S1's own link and finds S2, so the request waits and the reason names
  // S2's link. If that other link also belonged to S1, the request would fail at once.
  if (aLink->ttlExclusive) {
    // The requester's own shared link is the only granted one, so the upgrade is granted.
    if (head == aTable->srtTransLinksGrantedTail && head == aLink->ttlConvertFrom) return 0;
    TnxServerTransactionLevelTableLink* last = nullptr;
    for (auto* l = head; l; l = l->ttlTableNext) {
      if (l == aLink->ttlConvertFrom) continue;
      if (session && owningSessionOf(l) == session) {
        srtFillLockFailureReason(aTable, aLink, l);
        return 2;
      }
      last = l;
    }
    srtFillLockFailureReason(aTable, aLink, last);
    return 1;
  }
  // A granted exclusive link is the only granted link (the assertion at the end of
  // sbcBeginTransContentLock checks this), so a shared request needs to look only at the head.
  if (head->ttlExclusive) {
    srtFillLockFailureReason(aTable, aLink, head);
    // Nobody but the requester's own session could end this conflict.
    return session && owningSessionOf(head) == session ? 2 : 1;
  }
  return 0;
}

void srtFillLockFailureReason(TnxServerRootTable* aTable, TnxServerTransactionLevelTableLink* aLink,
                              TnxServerTransactionLevelTableLink* aConflicting) {
  // The reason is taken off the link, so it is written at most once. Later queue processing on
  // other threads never writes into the caller's object.
  TnxLockFailureReason* reason = std::exchange(aLink->ttlReason, nullptr);
  if (!reason) return;
  reason->Clear();
  const auto kind = [](bool aExclusive) { return aExclusive ? nxString(u"exclusive") : nxString(u"shared"); };
  const auto flag = [](bool aValue) { return aValue ? nxString(u"1") : nxString(u"0"); };
  nxString line = u"The requested " + kind(aLink->ttlExclusive) + u" transaction lock" +
                  (aLink->ttlConvertFrom ? nxString(u" upgrade ") : nxString(u" ")) + u"for table \"" +
                  aTable->FullName() + u"\" could not be granted";
  bool multiple = false;
  if (aConflicting) {
    // Example: S1 upgrades while S1, S2 and S3 hold shared links. Leaving out S1's converted link
    // gives a count of 2, which yields the "multiple conflicting shared locks" wording.
    multiple = grantedCountExcept(aTable, aLink->ttlConvertFrom) > 1;
    line += multiple ? u" due to multiple conflicting " + kind(aConflicting->ttlExclusive) + u" locks."
                     : u" due to a conflicting " + kind(aConflicting->ttlExclusive) + u" transaction lock.";
    line += nxEncodeCustomInfo(u"LockError.Type", u"transaction");
    line += nxEncodeCustomInfo(u"LockError.RequestExclusive", flag(aLink->ttlExclusive));
    line += nxEncodeCustomInfo(u"LockError.ConflictExclusive", flag(aConflicting->ttlExclusive));
    line += nxEncodeCustomInfo(u"LockError.ConflictMultiple", flag(multiple));
  } else {
    line += u".";
    line += nxEncodeCustomInfo(u"LockError.Type", u"transaction");
    line += nxEncodeCustomInfo(u"LockError.RequestExclusive", flag(aLink->ttlExclusive));
  }
  reason->add(line);
  reason->add(u"");
  // The session part names the holder. It is unknown when the holder has no session, flagged as
  // the same session when it is the requester's, and otherwise described by that session's user
  // information.
  platform::TObject* conflictSession = aConflicting ? owningSessionOf(aConflicting) : nullptr;
  TnxAbstractSession* session = sessionOf(conflictSession);
  if (!session) {
    reason->add(nxString(u"The conflict occurred with an unknown session.") +
                nxEncodeCustomInfo(u"LockError.UnknownSession", u"1"));
  } else if (conflictSession == owningSessionOf(aLink)) {
    reason->add(nxEncodeCustomInfo(u"LockError.SameSession", u"1"));
    reason->SameSession = true;
  } else {
    reason->add(multiple ? u"One of the conflicting Sessions is:" : u"The conflict occurred with the following session:");
    session->GetUserInfo(*reason);
  }
}

namespace {

// Takes the link off the list it waited on before its state changes. A granted upgrade then
// replaces its shared link, and a plain link goes to the granted list. The event is signalled
// while the caller still holds the padlock, which is what WaitFor relies on before it resets the
// event.
void grantLink(TnxServerTransactionLevelTableLink* aLink) {
  aLink->ttlRemoveFromTable();
  if (aLink->ttlState == ttlsPendingUpgrade) {
    aLink->ttlState = ttlsGranted;
    aLink->ttlCompleteUpgrade();
  } else {
    aLink->ttlState = ttlsGranted;
    aLink->ttlAddToTable();
  }
  if (aLink->ttlEvent) aLink->ttlEvent->SignalEvent();
}

// The link leaves the queue and is marked failed. Its waiter wakes, sees that it is not granted
// and frees the link.
void failLink(TnxServerTransactionLevelTableLink* aLink) {
  aLink->ttlRemoveFromTable();
  aLink->ttlState = ttlsFailed;
  if (aLink->ttlEvent) aLink->ttlEvent->SignalEvent();
}

// Tests one waiting link; false when it must go on waiting.
bool processLink(TnxServerRootTable* aTable, TnxServerTransactionLevelTableLink* aLink) {
  // A link that fails leaves the queue, so the caller can go on to the next one.
  switch (srtCheckLinkConflict(aTable, aLink)) {
    case 0:
      grantLink(aLink);
      return true;
    case 1:
      return false;
    default:
      failLink(aLink);
      return true;
  }
}

}  // namespace

// Callers hold the table's padlock. A waiting upgrade comes first: while it waits, no queued link
// is looked at. Otherwise links are granted from the head until one must wait. A link behind a
// waiting one keeps waiting even if it would not conflict.
void srtProcessPendingLinks(TnxServerRootTable* aTable) {
  if (TnxServerTransactionLevelTableLink* upgrade = aTable->srtTransLinksPendingUpgrade) {
    processLink(aTable, upgrade);
    return;
  }
  while (TnxServerTransactionLevelTableLink* head = aTable->srtTransLinksPendingHead)
    if (!processLink(aTable, head)) break;
}

// ---- Levels --------------------------------------------------------------------------------

TnxServerTransactionLevel::TnxServerTransactionLevel(TnxBaseTransaction* aTransaction)
    : TnxBaseTransactionLevel(aTransaction) {}

TnxServerTransactionLevel::~TnxServerTransactionLevel() {
  // Freeing the link takes it out of this level's list, so each pass reaches the next head. The
  // queue is processed after each free so that waiters on that table can move on.
  while (TnxServerTransactionLevelTableLink* link = stlTableLinksHead) {
    TnxServerRootTable* table = link->ttlTable;
    TnxTransLinksGuard guard(table);
    platform::TObject::free(link);
    srtProcessPendingLinks(table);
  }
}

TnxServerTransaction* TnxServerTransactionLevel::Transaction() const {
  return static_cast<TnxServerTransaction*>(tlTransaction);
}

// Counts the links by walking the level's list.
std::int32_t TnxServerTransactionLevel::LinkCount() const {
  std::int32_t count = 0;
  for (auto* l = stlTableLinksHead; l; l = l->ttlTransactionLevelNext) ++count;
  return count;
}

// Each link is handled under its table's padlock, and the link is freed at the end of each pass.
// Only an upgrade over a link of an outer level still has ttlConvertFrom here, because an upgrade
// at the same level freed its shared link when it completed. The shared link goes back into the
// transaction and the table and takes its cursors back.
void TnxServerTransactionLevel::stlRollbackLinks() {
  TnxServerTransaction* trans = Transaction();
  while (TnxServerTransactionLevelTableLink* link = stlTableLinksHead) {
    TnxServerRootTable* table = link->ttlTable;
    TnxTransLinksGuard guard(table);
    if (TnxServerTransactionLevelTableLink* from = link->ttlConvertFrom) {
      // The table goes back to the shared link the upgrade replaced.
      link->ttlRemoveFromTransaction();
      link->ttlRemoveFromTable();
      from->ttlAddToTransaction();
      from->ttlAddToTable();
      from->ttlConvertTo = nullptr;
      link->ttlConvertFrom = nullptr;
      from->ttlTakeCursors(link);
      srtProcessPendingLinks(table);
    } else {
      // A snapshot link changed nothing: its table's engines are left to
      // whoever writes them meanwhile.
      if (!link->ttlSnapshot) table->sbtRollback(trans);
      // The table's transaction ends for every non-upgrade link, snapshot ones included.
      table->sbtEndTransaction(trans);
      link->ttlRemoveFromTable();
      srtProcessPendingLinks(table);
    }
    platform::TObject::free(link);
  }
  // By this point this level's list is empty, so the engine rollback reaches the tables held by
  // the outer levels.
  stlRollbackEngines();
}

// Walks from this level out to the first one and rolls back, under each table's padlock, the
// engines of every non-snapshot link still listed.
void TnxServerTransactionLevel::stlRollbackEngines() {
  TnxServerTransaction* trans = Transaction();
  for (auto* level = this; level; level = static_cast<TnxServerTransactionLevel*>(level->tlPrev))
    for (auto* link = level->stlTableLinksHead; link; link = link->ttlTransactionLevelNext) {
      if (link->ttlSnapshot) continue;
      TnxTransLinksGuard guard(link->ttlTable);
      link->ttlTable->sbtRollback(trans);
    }
}

// Must run with no link padlock held, because rollback takes the padlock of every table it
// touches. Example: a shared link taken at level 0 is upgraded at level 2 and hits a deadlock, so
// levels 2, 1 and 0 are rolled back in that order.
void TnxServerTransactionLevel::stlDeadlock() {
  nxAssert(!srtTransLinksPadlockHeld(), "Deadlock handling with a table's link padlock held");
  TnxServerTransaction* trans = Transaction();
  MarkDeadlock();
  for (auto* level = trans->CurrentLevel(); level; level = static_cast<TnxServerTransactionLevel*>(level->tlPrev)) {
    trans->btBufferManager->RollbackTransactionLevel(level);
    level->stlRollbackLinks();
    // The walk stops after this level. Levels outside it keep their work.
    if (level == this) break;
  }
}

// ---- Transactions ----------------------------------------------------------------------

TnxServerTransaction::TnxServerTransaction(TnxBufferManager* aBufferManager, platform::TObject* aOwningSession,
                                           bool aSnapshot, bool aFailSafe, bool)
    : TnxBaseTransaction(aBufferManager, aOwningSession, aSnapshot, aFailSafe) {
  // The last constructor argument is not used here.
  if (aFailSafe) btState.include(tsFailsafe);
}

TnxServerTransaction::~TnxServerTransaction() {
  // Levels (and with them their links) go before the list the links use.
  while (btTransLevelsTail) {
    // A level that still holds blocks has the whole transaction rolled back in the buffer manager
    // before it is discarded.
    if (btTransLevelsTail->tlBlockCount > 0) {
      try {
        btBufferManager->RollbackTransaction(this);
      } catch (...) {
        // Only the level's own copies are left to give back.
      }
    }
    platform::TObject::discard(btTransLevelsTail);
  }
  // The link list goes last, after every level's links have removed themselves from it.
  stTableLinks.reset();
}

// Levels are made as server levels, which the static_casts to TnxServerTransactionLevel in this
// file rely on.
TnxTransLevelFactory TnxServerTransaction::TransLevelClass() { return &nxCreateTransLevel<TnxServerTransactionLevel>; }

TnxServerTransactionLevel* TnxServerTransaction::CurrentLevel() const {
  return static_cast<TnxServerTransactionLevel*>(btTransLevelsTail);
}

// Looks the link up by table key. The result is null when the transaction has touched no table yet
// or has no link under that key.
TnxServerTransactionLevelTableLink* TnxServerTransaction::LinkFor(TnxServerRootTable* aTable) const {
  int index = 0;
  if (!stTableLinks || !stTableLinks->find(srtTableKey(aTable), index)) return nullptr;
  return static_cast<TnxServerTransactionLevelTableLink*>(stTableLinks->objects(index));
}

// Resets the info, then fills one entry per level, indexed by level number. With the tail at level
// 2 the vector has three entries, 0 to 2, filled while walking tlPrev.
void TnxServerTransaction::stGetInfo(TnxTransactionInfo& aInfo) const {
  aInfo = {};
  aInfo.tiStartTime = btStartTime;
  aInfo.tiStartLSN = btStartLSN;
  aInfo.tiLSN = btLSN;
  aInfo.tiBlockCount = static_cast<std::uint32_t>(btBlockCount);
  aInfo.tiState = btState;
  if (!btTransLevelsTail) return;
  aInfo.tiLevel = btTransLevelsTail->Level();
  aInfo.tiLevels.resize(static_cast<std::size_t>(btTransLevelsTail->tlLevel) + 1);
  for (TnxBaseTransactionLevel* l = btTransLevelsTail; l; l = l->tlPrev) {
    TnxTransactionLevelInfo& info = aInfo.tiLevels.at(static_cast<std::size_t>(l->tlLevel));
    info.tliStartTime = l->tlStartTime;
    info.tliStartLSN = l->tlStartLSN;
    info.tliLSN = l->tlLSN;
    info.tliLevel = l->tlLevel;
    info.tliBlockCount = l->tlBlockCount;
    info.tliNestingCount = l->tlNestingCount;
    info.tliState = l->tlState;
  }
}

namespace {

// Unnamed result-set tables whose last cursor went while aLevel still held
// them (a sort's spilled runs inside a caller's transaction): their cursors
// could not free them then. Pinned against the idle cleanup before the
// level lets them go, freed by nxsrFreeOrphanedUnnamed once inactive.
std::vector<TnxServerRootTable*> nxsrPinOrphanedUnnamed(const TnxServerTransactionLevel* aLevel) {
  // Each table is pinned once, even when several links hold it. The pin keeps it from being freed
  // while commit or rollback drops the links.
  std::vector<TnxServerRootTable*> pinned;
  for (auto* link = aLevel->stlTableLinksHead; link; link = link->ttlTransactionLevelNext) {
    TnxServerRootTable* table = link->ttlTable;
    if (table->TableScope() != tsTempUnnamed || table->RootCursorCount() != 0 || table->Destroying()) continue;
    if (std::find(pinned.begin(), pinned.end(), table) != pinned.end()) continue;
    table->sbtLockIsInactive.fetch_add(1);
    pinned.push_back(table);
  }
  return pinned;
}

// The cursor's closing sequence for tables no cursor can reach any more.
void nxsrFreeOrphanedUnnamed(const std::vector<TnxServerRootTable*>& aPinned) noexcept {
  // Under the folder's table lock the pin is taken off, and the table is freed only if it has
  // become inactive.
  for (TnxServerRootTable* table : aPinned) {
    TnxServerFolder* folder = table->Folder();
    folder->LockTables();
    table->sbtLockIsInactive.fetch_sub(1);
    if (table->srtIsInactive(false, false, 0)) platform::TObject::free(table);
    folder->UnlockTables();
  }
}

// Unnamed result-set tables of aLevel that lost their last cursor: no
// cursor can reach them again. Kept to the end of the transaction, a
// statement that builds a sub-query's result per outer row would pile up
// a table per row and make every later commit walk their blocks: each goes
// now, its blocks with it.
void nxsrFreeUnreachableUnnamed(TnxServerTransaction* aTrans, TnxServerTransactionLevel* aLevel) noexcept {
  // The next link is read first, because the current one may be freed in the loop body.
  for (auto* link = aLevel->stlTableLinksHead; link;) {
    TnxServerTransactionLevelTableLink* next = link->ttlTransactionLevelNext;
    TnxServerRootTable* table = link->ttlTable;
    if (table->TableScope() == tsTempUnnamed && table->RootCursorCount() == 0 && !table->Destroying()) {
      TnxServerFolder* folder = table->Folder();
      folder->LockTables();
      try {
        bool released = false;
        // The link is freed only when it is the table's sole holder in every list and nothing else
        // pins the table. Because nothing waits on the table, no queue processing is needed after
        // the free.
        if (table->sbtIsInactive(false, false, 0)) {
          TnxTransLinksGuard guard(table);
          // Only the link of this level holds it.
          if (link->ttlState == ttlsGranted && !link->ttlSnapshot && !link->ttlConvertFrom && !link->ttlConvertTo &&
              !link->ttlCursorsHead && table->srtTransLinksGrantedHead == link && !link->ttlTableNext &&
              !table->srtTransLinksPendingUpgrade && !table->srtTransLinksPendingHead &&
              !table->srtTransLinksSnapshotGrantedHead && table->srtSnapshotBlockCount.load() == 0 &&
              table->sbtLockIsInactive.load() == 0) {
            platform::TObject::free(link);
            released = true;
          }
        }
        // Ending the table's transaction before the inactive check lets the table be freed in the
        // same pass.
        if (released) {
          table->sbtEndTransaction(aTrans);
          if (table->srtIsInactive(false, false, 0)) platform::TObject::free(table);
        }
      } catch (...) {
        // What could not go stays to the end of the transaction.
      }
      folder->UnlockTables();
    }
    link = next;
  }
}

}  // namespace

// Below the top level, StopNested decides whether the level really ends. Only then is its work
// merged into the parent and the level freed. At the top level the commit runs with the orphaned
// unnamed tables pinned, and they are released on both success and failure.
TnxResult TnxServerTransaction::Commit() {
  TnxServerTransactionLevel* level = CurrentLevel();
  nxAssert(level != nullptr, "Commit of a transaction without a level");
  if (level->tlLevel > 0 || level->tlNestingCount > 0) {
    if (level->StopNested()) {
      stCommitNested(level);
      stAfterLevel();
    }
    // Runs on whichever level is current after the merge, so tables that lost their last cursor go
    // now and not at the end of the transaction.
    nxsrFreeUnreachableUnnamed(this, CurrentLevel());
    return 0;
  }
  const std::vector<TnxServerRootTable*> orphans = nxsrPinOrphanedUnnamed(level);
  try {
    stCommitTopLevel(level);
  } catch (...) {
    nxsrFreeOrphanedUnnamed(orphans);
    throw;
  }
  // May free this transaction: the orphans are freed after it.
  stAfterLevel();
  // The orphans vector is a local copy, so it is still usable after stAfterLevel may have freed
  // this transaction.
  nxsrFreeOrphanedUnnamed(orphans);
  return 0;
}

void TnxServerTransaction::stCommitNested(TnxServerTransactionLevel* aLevel) {
  // A nested commit hands no flush list to the buffer manager: nothing is written to disk here.
  btBufferManager->CommitTransaction(this, nullptr, false);
  auto* parent = static_cast<TnxServerTransactionLevel*>(aLevel->tlPrev);
  // Each link moves to the parent level. An upgrade whose shared link sits in the parent makes
  // that shared link redundant: it is freed, and its cursors move to the upgrade.
  while (TnxServerTransactionLevelTableLink* link = aLevel->stlTableLinksHead) {
    TnxTransLinksGuard guard(link->ttlTable);
    link->ttlRemoveFromLevel();
    link->ttlTransactionLevel = parent;
    link->ttlAddToLevel();
    if (TnxServerTransactionLevelTableLink* from = link->ttlConvertFrom; from && from->ttlTransactionLevel == parent) {
      from->ttlRemoveFromLevel();
      link->ttlTakeCursors(from);
      platform::TObject::free(from);
    }
  }
  // The parent takes the child's LSN, so later work at the parent continues from it.
  parent->tlLSN = aLevel->tlLSN;
}

// At most one journal is attached. The first exclusive link whose table has a transaction manager
// and owns a non-temporary file in the transaction's file list decides the outcome. The search
// stops there even if the manager makes no journal.
void TnxServerTransaction::stAttachJournal(TnxServerTransactionLevel* aLevel) {
  if (btJournal) return;
  for (auto* link = aLevel->stlTableLinksHead; link; link = link->ttlTransactionLevelNext) {
    if (!link->ttlExclusive) continue;
    TnxServerRootTable* table = link->ttlTable;
    TnxServerFolder* folder = table->Folder();
    if (!folder || !folder->TransManager()) continue;
    for (TnxBaseFile* file = btTransFileListHead; file; file = file->TransNext()) {
      if (file->IsTemporary()) continue;
      bool ours = false;
      for (std::int32_t i = 0; i < table->FileCount() && !ours; ++i) ours = table->Files(i) == file;
      if (!ours) continue;
      if (TnxBaseJournalEngine* journal = folder->TransManager()->stmCreateJournal(btLSN)) SetJournal(journal);
      return;
    }
  }
}

// Top-level commit. Non-exclusive links are released first. Then the exclusive tables' commit
// padlocks are taken in key order and the buffers are committed into the flush list. The exclusive
// commits are ended and the links leave their tables before the flush, so waiters can move on. The
// padlocks are released after the flush, whether it succeeds or fails.
void TnxServerTransaction::stCommitTopLevel(TnxServerTransactionLevel* aLevel) {
  TnxOwned<TnxFlushList> flush(platform::create<TnxFlushList>());
  // The exclusive links, with how far each got: commit padlock and portal
  // write taken, then the lock containers ended and the portal left.
  struct Held {
    TnxServerTransactionLevelTableLink* link;
    bool ended;
  };
  // Only the links whose commit padlock was actually taken, so a throw partway through releases
  // exactly those.
  std::vector<Held> held;
  auto releaseHeld = [&] {
    for (Held& h : held) {
      TnxServerRootTable* table = h.link->ttlTable;
      // A link whose exclusive commit was not ended still gets it ended here, and any error from
      // that is swallowed.
      if (!h.ended) {
        try {
          table->srtEndExclusiveCommit(this);
        } catch (...) {
          // The portal must be left whatever the containers said.
        }
      }
      {
        // For links already removed from the table, removal does nothing and the queue is simply
        // processed again.
        TnxTransLinksGuard guard(table);
        h.link->ttlRemoveFromTable();
        srtProcessPendingLinks(table);
      }
      table->srtUnlockCommit();
      platform::TObject::free(h.link);
    }
    held.clear();
  };
  try {
    std::vector<TnxServerTransactionLevelTableLink*> exclusive;
    for (TnxServerTransactionLevelTableLink* link = aLevel->stlTableLinksHead; link;) {
      TnxServerTransactionLevelTableLink* next = link->ttlTransactionLevelNext;
      TnxServerRootTable* table = link->ttlTable;
      // Shared, snapshot and not-granted links are released at once, and the queue behind each is
      // processed.
      if (link->ttlExclusive && link->ttlState == ttlsGranted) {
        exclusive.push_back(link);
      } else {
        TnxTransLinksGuard guard(table);
        link->ttlRemoveFromTable();
        srtProcessPendingLinks(table);
        platform::TObject::free(link);
      }
      link = next;
    }
    // Commit padlocks in one order (by table key) for every transaction.
    std::sort(exclusive.begin(), exclusive.end(),
              [](const TnxServerTransactionLevelTableLink* a, const TnxServerTransactionLevelTableLink* b) {
                return a->ttlTableKey < b->ttlTableKey;
              });
    // A single key order means two commits over the same tables cannot each hold one padlock while
    // waiting for the other.
    for (TnxServerTransactionLevelTableLink* link : exclusive) {
      link->ttlTable->srtBeginExclusiveCommit();
      held.push_back({link, false});
    }
    stAttachJournal(aLevel);
    // Journal attachment comes after all commit padlocks are taken and before the buffer commit.
    btBufferManager->CommitTransaction(this, flush.get(), false);
    // Until releaseHeld runs, each table's commit padlock is still held, even though its link has
    // left the table's lists.
    for (Held& h : held) {
      TnxServerRootTable* table = h.link->ttlTable;
      table->srtEndExclusiveCommit(this);
      h.ended = true;
      TnxTransLinksGuard guard(table);
      h.link->ttlRemoveFromTable();
      srtProcessPendingLinks(table);
    }
    if (auto hook = nxsrCommitFlushTestHook.load()) hook();
    // Named before the flush: a failed one hands its journal to recovery.
    const nxString journal = flush->flJournal ? flush->flJournal->bjeFileName : nxString();
    // The latch state is read before the flush, so the failure is logged only when this flush is
    // what set it.
    const bool latched = nxsrFatalErrorIsSet();
    try {
      flush->Flush(btState.contains(tsFailsafe));
    } catch (const std::exception& e) {
      try {
        if (!latched && nxsrFatalErrorIsSet()) logFailedFlush(btOwningSession, journal, flush->flList, e);
      } catch (...) {
        // The flush's own failure is what the caller gets.
      }
      throw;
    }
    // On success the padlocks are released here. The outer catch covers every earlier failure and
    // the rethrown flush error.
    releaseHeld();
  } catch (...) {
    releaseHeld();
    throw;
  }
}

void TnxServerTransaction::stAfterLevel() {
  platform::TObject::free(btTransLevelsTail);
  // With no level left, the transaction frees itself. Callers must not touch it after this call.
  if (!btTransLevelsTail) {
    platform::TObject::free(this);
    return;
  }
  // A write-through commit requested during the transaction runs once control is back outside
  // nesting.
  if (btWriteThroughCommit && !Nested()) {
    btWriteThroughCommit = false;
    btBufferManager->CommitTransaction(this, nullptr, true);
  }
}

TnxResult TnxServerTransaction::Rollback() {
  TnxServerTransactionLevel* level = CurrentLevel();
  nxAssert(level != nullptr, "Rollback of a transaction without a level");
  // When the level does not end, the rollback only marks it corrupted and returns 0.
  if (!level->StopNested()) {
    level->MarkCorrupted();
    return 0;
  }
  // The order is pin orphans, roll back buffers, roll back links, free the level, and free the
  // transaction if it was the last level. The orphans are released on failure and after the
  // transaction may be gone.
  const std::vector<TnxServerRootTable*> orphans = nxsrPinOrphanedUnnamed(level);
  try {
    btBufferManager->RollbackTransaction(this);
    level->stlRollbackLinks();
  } catch (...) {
    nxsrFreeOrphanedUnnamed(orphans);
    throw;
  }
  platform::TObject::free(btTransLevelsTail);
  if (!btTransLevelsTail) platform::TObject::free(this);
  nxsrFreeOrphanedUnnamed(orphans);
  return 0;
}

// ---- Owned transaction --------------------------------------------------------------------

TnxServerTransContextOwnedTransaction::TnxServerTransContextOwnedTransaction(TnxServerTransContext* aTransContext,
                                                                             bool aSnapshot, bool aFailSafe,
                                                                             bool aOverrideForceFailsafe)
    : TnxServerTransaction(
          static_cast<TnxServerSession*>(aTransContext->Session())->ServerEngine()->BufferManager(),
          aTransContext->Session(), aSnapshot,
          aFailSafe || (!aOverrideForceFailsafe && aTransContext->stcForceFailSafe), aOverrideForceFailsafe),
      stcotTransContext(aTransContext) {}

TnxServerTransContextOwnedTransaction::~TnxServerTransContextOwnedTransaction() {
  TnxPadlockGuard guard(stcotTransContext->stcTransactionPadlock);
  // Clearing the context's pointer under its padlock keeps stcTransaction from pointing at a
  // transaction that freed itself in Commit or Rollback.
  if (stcotTransContext->stcTransaction == this) stcotTransContext->stcTransaction = nullptr;
}

// ---- Transaction context --------------------------------------------------------------------

TnxServerTransContext::TnxServerTransContext(TnxAbstractSession* aSession, TnxWord32 aTimeout)
    : TnxAbstractTransContext(aSession, aTimeout) {}

// Each Rollback frees one level. When the last one goes, the transaction frees itself and clears
// stcTransaction, which ends the loop.
TnxServerTransContext::~TnxServerTransContext() {
  while (stcTransaction) stcTransaction->Rollback();
}

// Any exception from aWork becomes a result code through asoConvertException.
TnxResult TnxServerTransContext::stcConverted(const std::function<TnxResult()>& aWork) {
  try {
    return aWork();
  } catch (...) {
    return asoConvertException(std::current_exception());
  }
}

// A plain start: no override of forced fail-safe, no end to nesting, no forced nesting, no
// security override.
TnxResult TnxServerTransContext::TransactionStart(bool aFailSafe, bool aSnapShot) {
  return nxGuardedCall(*this, [&] { return stcTransactionStart(aFailSafe, aSnapShot, false, false, false, false); });
}

TnxResult TnxServerTransContext::TransactionStartWith(bool aFailSafe, bool aSnapShot,
                                                      std::span<TnxAbstractCursor* const> aCursors) {
  return nxGuardedCall(*this, [&]() -> TnxResult {
    // Every cursor must be a transaction-link cursor. Otherwise the call returns
    // nxErrInvalidHandle before any transaction is started.
    std::vector<TnxServerTransLinkCursor*> cursors;
    for (TnxAbstractCursor* cursor : aCursors) {
      auto* server = dynamic_cast<TnxServerTransLinkCursor*>(cursor);
      if (!server) return nxErrInvalidHandle;
      cursors.push_back(server);
    }
    return stcTransactionStartWith(aFailSafe, aSnapShot, cursors, false, false, false, false);
  });
}

// True only while a transaction exists and is a snapshot.
bool TnxServerTransContext::atcSnapshotRunning() { return stcTransaction && stcTransaction->IsSnapshot(); }

// True only while a transaction exists and has nesting forced.
bool TnxServerTransContext::atcNestingForced() { return stcTransaction && stcTransaction->stForceNested > 0; }

TnxResult TnxServerTransContext::atcStartLevel(bool aSnapShot, bool aNoMoreNested, bool aForceNested,
                                               bool aOverrideSecurity) {
  return stcTransactionStart(false, aSnapShot, false, aNoMoreNested, aForceNested, aOverrideSecurity);
}

TnxResult TnxServerTransContext::atcStartLevelWith(std::span<TnxAbstractCursor* const> aCursors, bool aNoMoreNested,
                                                   bool aForceNested, bool aOverrideSecurity) {
  // Unlike TransactionStartWith, cursors of another type or of another context are skipped here
  // rather than refused.
  std::vector<TnxServerTransLinkCursor*> cursors;
  // A statement's result writes in transactions of its own: it takes no
  // content lock here.
  for (TnxAbstractCursor* cursor : aCursors)
    if (auto* linked = dynamic_cast<TnxServerTransLinkCursor*>(cursor); linked && linked->sbcTransContext() == this)
      cursors.push_back(linked);
  return stcTransactionStartWith(false, false, cursors, false, aNoMoreNested, aForceNested, aOverrideSecurity);
}

TnxResult TnxServerTransContext::TransactionCommit() {
  return nxGuardedCall(*this, [&] { return stcTransactionCommit(); });
}

TnxResult TnxServerTransContext::TransactionRollback() {
  return nxGuardedCall(*this, [&] { return stcTransactionRollback(); });
}

TnxResult TnxServerTransContext::TransactionCorrupted() {
  return nxGuardedCall(*this, [&] { return stcTransactionMarkCorrupted(); });
}

// Without a transaction the output stays as it was and nxErrNoTransaction is returned.
TnxResult TnxServerTransContext::TransactionGetLevel(std::int32_t& aTransLevel) {
  return nxGuardedCall(*this, [&]() -> TnxResult {
    if (!stcTransaction) return nxErrNoTransaction;
    aTransLevel = stcTransaction->TransLevel()->Level();
    return 0;
  });
}

// Without a transaction the info is reset to empty before nxErrNoTransaction is returned.
TnxResult TnxServerTransContext::TransactionGetInfo(TnxTransactionInfo& aTransInfo, bool) {
  return nxGuardedCall(*this, [&]() -> TnxResult {
    if (!stcTransaction) {
      aTransInfo = {};
      return nxErrNoTransaction;
    }
    stcTransaction->stGetInfo(aTransInfo);
    return 0;
  });
}

// All level locks are released first, so Rollback does not stop on a locked level. The loop runs
// until the transaction frees itself and clears stcTransaction.
void TnxServerTransContext::atcForceRollback() {
  TnxAbstractTransContext::atcForceRollback();
  TnxPadlockGuard guard(stcTransactionPadlock);
  while (stcTransaction) {
    // Whoever holds the level is gone or failing: the lock no longer counts.
    while (stcTransaction->TransLevel()->tlLockCount > 0) stcTransaction->Unlock();
    stcTransaction->Rollback();
  }
}

// The context is marked failed before its transaction, both under the transaction padlock.
void TnxServerTransContext::Failed() {
  TnxPadlockGuard guard(stcTransactionPadlock);
  TnxAbstractTransContext::Failed();
  if (stcTransaction) stcTransaction->Failed();
}

// With a transaction already open, a failed context marks it corrupted, a bad state is returned,
// and extenders may veto with a non-zero answer. Otherwise a nested level starts. A new
// transaction is refused when the context has failed, and the failure is checked again under the
// padlock just before the transaction is created.
TnxResult TnxServerTransContext::stcStartLevel(bool aFailSafe, bool aSnapShot, bool aOverrideForceFailsafe,
                                               bool aForceNested, bool aOverrideSecurity) {
  if (stcTransaction) {
    if (atcFailed) stcTransaction->MarkCorrupted();
    if (const TnxResult state = stcTransaction->CheckState()) return state;
    // Extender arguments, in order: fail-safe, snapshot, the current transaction, forced nesting
    // and security override.
    const platform::FormatArg before[] = {static_cast<int>(aFailSafe), static_cast<int>(aSnapShot),
                                          static_cast<const void*>(stcTransaction), static_cast<int>(aForceNested),
                                          static_cast<int>(aOverrideSecurity)};
    if (const TnxResult answer = NotifyExtenders(eaTransactionStart, true, before)) return answer;
    stcTransaction->StartNested(aForceNested);
    return 0;
  }
  if (atcFailed) return nxErrTransactionCorrupt;
  const platform::FormatArg before[] = {static_cast<int>(aFailSafe), static_cast<int>(aSnapShot),
                                        static_cast<const void*>(nullptr), static_cast<int>(aForceNested),
                                        static_cast<int>(aOverrideSecurity)};
  // Extenders see a null transaction here, which tells them a new transaction is about to be
  // created.
  if (const TnxResult answer = NotifyExtenders(eaTransactionStart, true, before)) return answer;
  TnxPadlockGuard guard(stcTransactionPadlock);
  if (atcFailed) return nxErrTransactionCorrupt;
  stcTransaction =
      platform::create<TnxServerTransContextOwnedTransaction>(this, aSnapShot, aFailSafe, aOverrideForceFailsafe);
  return 0;
}

TnxResult TnxServerTransContext::stcTransactionStart(bool aFailSafe, bool aSnapShot, bool aOverrideForceFailsafe,
                                                     bool aNoMoreNested, bool aForceNested, bool aOverrideSecurity) {
  return stcConverted([&]() -> TnxResult {
    if (const TnxResult result = stcStartLevel(aFailSafe, aSnapShot, aOverrideForceFailsafe, aForceNested,
                                               aOverrideSecurity))
      return result;
    const platform::FormatArg after[] = {static_cast<int>(aFailSafe), static_cast<int>(aSnapShot),
                                         static_cast<const void*>(stcTransaction), static_cast<int>(aForceNested),
                                         static_cast<int>(aOverrideSecurity)};
    // The answer of the after-notification is not used.
    NotifyExtenders(eaTransactionStart, false, after);
    if (aNoMoreNested) stcTransaction->MarkNoMoreNested();
    return 0;
  });
}

TnxResult TnxServerTransContext::stcTransactionStartWith(bool aFailSafe, bool aSnapShot,
                                                         std::span<TnxServerTransLinkCursor* const> aCursors,
                                                         bool aOverrideForceFailsafe, bool aNoMoreNested,
                                                         bool aForceNested, bool aOverrideSecurity) {
  return stcConverted([&]() -> TnxResult {
    // Every cursor is checked to belong to this context before any level starts.
    for (TnxServerTransLinkCursor* cursor : aCursors)
      if (!cursor || cursor->sbcTransContext() != this) return nxErrInvalidHandle;
    if (const TnxResult result = stcStartLevel(aFailSafe, aSnapShot, aOverrideForceFailsafe, aForceNested,
                                               aOverrideSecurity))
      return result;
    for (TnxServerTransLinkCursor* cursor : aCursors) {
      // Each cursor's lock is exclusive unless the start is a snapshot. The first failure rolls
      // back the current level just started and returns that failure.
      const TnxResult result = cursor->sbcBeginContentLock(!aSnapShot, false, false);
      if (result != 0) {
        if (stcTransaction) stcTransaction->Rollback();
        return result;
      }
    }
    const platform::FormatArg after[] = {static_cast<int>(aFailSafe), static_cast<int>(aSnapShot),
                                         static_cast<const void*>(stcTransaction), static_cast<int>(aForceNested),
                                         static_cast<int>(aOverrideSecurity)};
    NotifyExtenders(eaTransactionStart, false, after);
    if (aNoMoreNested) stcTransaction->MarkNoMoreNested();
    return 0;
  });
}

TnxResult TnxServerTransContext::stcTransactionCommit() {
  return stcConverted([&]() -> TnxResult {
    if (!stcTransaction) return nxErrNoTransaction;
    // A locked level raises the error instead of committing. stcConverted turns it into a result
    // code.
    if (stcTransaction->IsLocked())
      throw EnxServerException(kLevelInUse, u"The current transaction level is in use. Can't commit or rollback");
    // A failed context first marks the transaction corrupted, so CheckState returns the corruption
    // error.
    if (atcFailed) stcTransaction->MarkCorrupted();
    if (const TnxResult state = stcTransaction->CheckState()) return state;
    if (const TnxResult answer = NotifyExtenders(eaTransactionCommit, true, {})) return answer;
    // Commit may free the transaction, so stcTransaction is not read after it. The
    // after-notification takes no arguments.
    const TnxResult result = stcTransaction->Commit();
    NotifyExtenders(eaTransactionCommit, false, {});
    return result;
  });
}

TnxResult TnxServerTransContext::stcTransactionRollback() {
  return stcConverted([&]() -> TnxResult {
    if (!stcTransaction) return nxErrNoTransaction;
    if (stcTransaction->IsLocked())
      throw EnxServerException(kLevelInUse, u"The current transaction level is in use. Can't commit or rollback");
    // Extenders cannot veto a rollback, and both of their answers are ignored.
    NotifyExtenders(eaTransactionRollback, true, {});
    stcTransaction->Rollback();
    NotifyExtenders(eaTransactionRollback, false, {});
    return 0;
  });
}

// Only marks the transaction corrupted. Its state checks then refuse further work on it.
TnxResult TnxServerTransContext::stcTransactionMarkCorrupted() {
  return stcConverted([&]() -> TnxResult {
    if (!stcTransaction) return nxErrNoTransaction;
    stcTransaction->MarkCorrupted();
    return 0;
  });
}
