#include "nxllSyncPortal.h"

#include <new>

#include "nxllException.h"
#include "nxllMemoryManager.h"
#include "plOs.h"

PL_CLASS_INFO_IMPL(TnxThreadStates, TnxObject, "TnxThreadStates", &platform::factoryFor<TnxThreadStates>)
PL_CLASS_INFO_IMPL(TnxInternalReadWritePortal, TnxObject, "TnxInternalReadWritePortal",
                   &platform::factoryFor<TnxInternalReadWritePortal>)

namespace {

constexpr std::int32_t kFree = 0xFFFF;

int bucketOf(std::uint32_t aThreadID) {
  return static_cast<int>((aThreadID ^ (aThreadID >> 8) ^ (aThreadID >> 16) ^ (aThreadID >> 24)) & 15);
}

// A thread's nesting in the portals it is inside, kept in the thread: a read
// finds its record without a shared lookup or an interlocked operation.
struct TnxThreadReadSlot {
  std::uint64_t rsPortal;  // the portal's serial, 0 when the slot is free
  TnxThreadState rsState;
};
constexpr int kReadSlots = 8;
struct TnxThreadReads {
  TnxThreadReadSlot trSlots[kReadSlots];
  std::int32_t trOverflow;  // records this thread holds in portals' tables
};
thread_local constinit TnxThreadReads tReads{};

std::atomic<std::uint64_t> gPortalSerial{0};

// The pool of thread records, taken once on first use.
const TnxMemoryPool& statePool() {
  static const TnxMemoryPool pool = nxGetPool(sizeof(TnxThreadState));
  return pool;
}

}  // namespace

// ---- TnxThreadStates --------------------------------------------------------

TnxThreadStates::TnxThreadStates() {
  for (auto& head : tlcHashTable) head.store(nullptr, std::memory_order_relaxed);
}

TnxThreadStates::~TnxThreadStates() {
  for (auto& head : tlcHashTable) {
    TnxThreadState* r = head.load();
    while (r) {
      TnxThreadState* next = r->tsNext;
      statePool().DisposeDirect(r);
      r = next;
    }
  }
}

TnxThreadState* TnxThreadStates::Acquire(std::uint32_t aThreadID) {
  const auto id = static_cast<std::int32_t>(aThreadID);
  std::atomic<TnxThreadState*>& head = tlcHashTable[bucketOf(aThreadID)];
  for (TnxThreadState* r = head.load(); r; r = r->tsNext)
    if (r->tsID.load() == id) return r;

  TnxThreadState* record = nullptr;
  for (TnxThreadState* r = head.load(); r && !record; r = r->tsNext)
    if (r->tsInUse.exchange(-1) != -1) record = r;
  if (!record) {
    record = new (statePool().Alloc()) TnxThreadState{nullptr, -1, 0, 0, false};
    // Linked before it is published, so a thread walking the bucket never
    // sees it cut off from the records behind it (and never misses its own).
    TnxThreadState* first = head.load();
    do {
      record->tsNext = first;
    } while (!head.compare_exchange_weak(first, record));
  }
  std::int32_t unowned = 0;
  record->tsID.compare_exchange_strong(unowned, id);
  return record;
}

TnxThreadState* TnxThreadStates::Find(std::uint32_t aThreadID) {
  const auto id = static_cast<std::int32_t>(aThreadID);
  for (TnxThreadState* r = tlcHashTable[bucketOf(aThreadID)].load(); r; r = r->tsNext)
    if (r->tsID.load() == id) return r;
  return nullptr;
}

void TnxThreadStates::Release(TnxThreadState* aState) {
  aState->tsCount = 0;
  aState->tsCounted = false;
  aState->tsID.exchange(0);
  aState->tsInUse.exchange(0);
}

// ---- TnxInternalReadWritePortal -----------------------------------------------

TnxInternalReadWritePortal::TnxInternalReadWritePortal()
    : rwpThreadStates(nxCreateOwned<TnxThreadStates>()), rwpSerial(++gPortalSerial) {}

TnxInternalReadWritePortal::~TnxInternalReadWritePortal() {
  BeginWrite();  // waits until every other reader and writer has left
  // A read of this thread still held goes with the portal, and so does its
  // slot.
  if (TnxThreadState* state = FindState(platform::currentThreadId())) DropState(state);
}

TnxThreadState* TnxInternalReadWritePortal::FindState(std::uint32_t aThreadID) {
  for (TnxThreadReadSlot& slot : tReads.trSlots)
    if (slot.rsPortal == rwpSerial) return &slot.rsState;
  return tReads.trOverflow > 0 ? rwpThreadStates->Find(aThreadID) : nullptr;
}

TnxThreadState* TnxInternalReadWritePortal::TakeState(std::uint32_t aThreadID) {
  TnxThreadReadSlot* unused = nullptr;
  for (TnxThreadReadSlot& slot : tReads.trSlots) {
    if (slot.rsPortal == rwpSerial) return &slot.rsState;
    if (!unused && slot.rsPortal == 0) unused = &slot;
  }
  if (tReads.trOverflow > 0)
    if (TnxThreadState* state = rwpThreadStates->Find(aThreadID)) return state;
  if (unused) {
    unused->rsPortal = rwpSerial;
    return &unused->rsState;
  }
  TnxThreadState* state = rwpThreadStates->Acquire(aThreadID);
  ++tReads.trOverflow;
  return state;
}

void TnxInternalReadWritePortal::DropState(TnxThreadState* aState) {
  for (TnxThreadReadSlot& slot : tReads.trSlots)
    if (&slot.rsState == aState) {
      aState->tsCount = 0;
      aState->tsCounted = false;
      slot.rsPortal = 0;
      return;
    }
  rwpThreadStates->Release(aState);
  --tReads.trOverflow;
}

void TnxInternalReadWritePortal::BeginRead() {
  const std::uint32_t tid = platform::currentThreadId();
  TnxThreadState* state = TakeState(tid);
  if (++state->tsCount >= 2 || WriterID() == tid) return;  // re-entry never waits

  rwpReadEvent.wait();
  for (;;) {
    if (--rwpPortal > 0) {
      state->tsCounted = true;
      return;
    }
    // A writer is inside or entering: step back, and wake it when stepping
    // back freed the portal.
    if (++rwpPortal == kFree) rwpWriteEvent.set();
    platform::yieldThread();
    rwpReadEvent.wait();
  }
}

void TnxInternalReadWritePortal::EndRead() {
  const std::uint32_t tid = platform::currentThreadId();
  TnxThreadState* state = FindState(tid);
  if (!state || state->tsCount <= 0) {
    if (state) DropState(state);
    nxAssertionFailed("TnxInternalReadWritePortal.EndRead without BeginRead", nxModuleOfPath(__FILE__), __LINE__);
  }
  if (--state->tsCount > 0) return;
  const bool counted = state->tsCounted;
  DropState(state);
  if (!counted) return;  // a read begun by the writer never took a slot
  const std::int32_t r = ++rwpPortal;
  // The last reader left while a writer tries: between its try and its wait
  // (free again), or within its try. A writer that counts itself as trying
  // after this load sees the portal free and needs no wake-up (both are
  // sequentially consistent).
  if (r == kFree ? rwpWritersTrying.load() > 0 : r <= 0 && r % kFree == 0) rwpWriteEvent.set();
}

bool TnxInternalReadWritePortal::BeginWrite() {
  const std::uint32_t tid = platform::currentThreadId();
  if (WriterID() == tid) {
    ++rwpWriterCount;
    return true;
  }
  rwpReadEvent.reset();  // new first-level readers wait from now on
  const std::int32_t generation = rwpGeneration.load();

  TnxThreadState* state = FindState(tid);
  const bool holdsRead = state && state->tsCount > 0;
  ++rwpWritersTrying;  // before the first try: see EndRead
  if (holdsRead) ++rwpPortal;  // give the read slot back while waiting (upgrade)

  for (;;) {
    if (rwpPortal.fetch_sub(kFree) == kFree) break;
    // Readers inside: undo and wait for the last one, unless it left just now.
    if (rwpPortal.fetch_add(kFree) != 0) rwpWriteEvent.wait();
  }
  --rwpWritersTrying;

  rwpReadEvent.reset();
  if (holdsRead) --rwpPortal;  // the read slot counts while writing
  rwpWriterID.store(tid);
  const std::int32_t newGeneration = ++rwpGeneration;
  ++rwpWriterCount;
  return newGeneration == generation + 1;
}

void TnxInternalReadWritePortal::EndWrite() {
  const std::uint32_t tid = platform::currentThreadId();
  nxAssert(WriterID() == tid, "TnxInternalReadWritePortal.EndWrite by a thread that is not the writer");
  TnxThreadState* state = FindState(tid);
  if (--rwpWriterCount == 0) {
    rwpWriterID.store(0);
    std::int32_t release = kFree;
    if (state && state->tsCount > 0 && !state->tsCounted) {
      // A read begun while writing outlives the write: from now on it is an
      // ordinary read and holds a slot (taken in the same step, so no other
      // writer can slip in between).
      state->tsCounted = true;
      release = kFree - 1;
    }
    rwpPortal.fetch_add(release);
    rwpWriteEvent.set();
    rwpReadEvent.set();
  }
  if (state && state->tsCount == 0) DropState(state);
}

namespace {

// Installs a new portal in aPortal unless one is there, and enters the one
// installed with aEnter; a loser leaves and frees its own first.
template <class Enter, class Leave>
void createAndEnter(std::atomic<TnxInternalReadWritePortal*>& aPortal, Enter aEnter, Leave aLeave) {
  TnxInternalReadWritePortal* existing = aPortal.load();
  if (!existing) {
    TnxOwned<TnxInternalReadWritePortal> mine = nxCreateOwned<TnxInternalReadWritePortal>();
    aEnter(*mine);
    if (aPortal.compare_exchange_strong(existing, mine.get())) {
      mine.release();  // installed, and entered once
      return;
    }
    aLeave(*mine);
  }
  aEnter(*existing);
}

}  // namespace

void TnxInternalReadWritePortal::CreateAndRead(std::atomic<TnxInternalReadWritePortal*>& aPortal) {
  createAndEnter(
      aPortal, [](TnxInternalReadWritePortal& p) { p.BeginRead(); }, [](TnxInternalReadWritePortal& p) { p.EndRead(); });
}

void TnxInternalReadWritePortal::CreateAndWrite(std::atomic<TnxInternalReadWritePortal*>& aPortal) {
  createAndEnter(
      aPortal, [](TnxInternalReadWritePortal& p) { p.BeginWrite(); },
      [](TnxInternalReadWritePortal& p) { p.EndWrite(); });
}
