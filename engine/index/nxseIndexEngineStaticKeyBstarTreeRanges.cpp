// The static-key B*-tree: ranges, iteration, record numbers and estimates.
#include "nxseIndexEngineStaticKeyBstarTreeOp.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "nxseHeaderAccess.h"
#include "nxsrTimeoutHandling.h"

// ---- Ranges ----------------------------------------------------------------------------------

std::int32_t TnxStaticKeyBstarTreeIndexEngine::CompareRange(const TnxRangeInfo& aRange, const void* aKey) {
  // Only riFieldCount fields are compared, partially when riPartitial is set. PastRangeEnd reads a
  // negative result as the range key sorting before aKey.
  return bieKeyEngine->CompareKey(aRange.riKey, aKey, aRange.riFieldCount, aRange.riPartitial);
}

// Places aPath for a range end: a start on the crack before its first key,
// an end on the crack after its last. False when the range has no key there.
bool TnxStaticKeyBstarTreeIndexEngine::PlaceRange(Op& aOp, const TnxRangeInfo& aRange, bool aStart, Path* aPath,
                                                  TnxBaseFilterEngine* aKeyFilter) {
  // The compare width is narrowed to the range's fields, so keys that agree on those fields count
  // as equal. It is set back to full afterwards, also when the search throws.
  aOp.SetCompare(aRange.riFieldCount, aRange.riPartitial);
  // A start takes the first key at or after it (strictly after when exclusive); an end takes the
  // last key at or before it.
  const TnxSearchKeyAction action = aStart ? (aRange.riExclusive ? skaGreater : skaGreaterEqual)
                                           : (aRange.riExclusive ? skaSmaller : skaSmallerEqual);
  bool found;
  try {
    found = InternalFindKey(aOp, aKeyFilter, action, aPath, 0, aRange.riKey);
  } catch (...) {
    aOp.SetCompare(0, 0);
    throw;
  }
  aOp.SetCompare(0, 0);
  // A search that ends on a crack or at an index end has no key there.
  return found && aPath->Position == ippOnKey;
}

// Without a filter, every record passes.
bool TnxStaticKeyBstarTreeIndexEngine::RecordPasses(TnxBaseTransaction* aTrans, TnxRefNr aRefNr,
                                                    TnxBaseFilterEngine* aFilter) {
  if (!aFilter) return true;
  bool passed = false;
  // passed turns true only when the record engine calls back for aRefNr, which it is given aFilter
  // for.
  ieRecordEngine->ReadRecordForIterate(
      aTrans, aRefNr, nullptr,
      [&](void*, TnxRefNr, PnxRecordBuffer) {
        passed = true;
        return rirContinue;
      },
      nullptr, aFilter);
  return passed;
}

void TnxStaticKeyBstarTreeIndexEngine::Iterate(TnxBaseTransaction* aTrans, TnxBaseIndexPath* aPath,
                                               PnxRecordBuffer aData, const TnxKeyIterator& aKeyIterator,
                                               const TnxRecordIterator& aRecIterator, void* aCookie,
                                               const TnxRangeInfo& aRangeStart, const TnxRangeInfo& aRangeEnd,
                                               TnxBaseFilterEngine* aFilter, TnxBaseFilterEngine* aKeyFilter,
                                               bool aKeepPosition) {
  // Both directions share IterateDirection; only the final flag differs.
  IterateDirection(aTrans, aPath, aData, aKeyIterator, aRecIterator, aCookie, aRangeStart, aRangeEnd, aFilter,
                   aKeyFilter, aKeepPosition, false);
}

void TnxStaticKeyBstarTreeIndexEngine::IterateBackward(TnxBaseTransaction* aTrans, TnxBaseIndexPath* aPath,
                                                       PnxRecordBuffer aData, const TnxKeyIterator& aKeyIterator,
                                                       const TnxRecordIterator& aRecIterator, void* aCookie,
                                                       const TnxRangeInfo& aRangeStart, const TnxRangeInfo& aRangeEnd,
                                                       TnxBaseFilterEngine* aFilter, TnxBaseFilterEngine* aKeyFilter,
                                                       bool aKeepPosition) {
  IterateDirection(aTrans, aPath, aData, aKeyIterator, aRecIterator, aCookie, aRangeStart, aRangeEnd, aFilter,
                   aKeyFilter, aKeepPosition, true);
}

// The walk ends at the first key past the range's far end aTo (the start
// for a backward walk): one compare per step instead of a second descent to
// place a stop mark.
bool TnxStaticKeyBstarTreeIndexEngine::PastRangeEnd(const TnxRangeInfo& aTo, const void* aKey, bool aBackward) {
  // A range without a far end never stops the walk.
  if (!aTo.riValid) return false;
  const std::int32_t c = CompareRange(aTo, aKey);
  // Going forward, past means the range key sorts before the entry; going backward, after it. An
  // equal key stops only an exclusive end. Example going forward to "M" inclusive: "N" stops the
  // walk, while "M" is visited.
  return (aBackward ? c > 0 : c < 0) || (c == 0 && aTo.riExclusive);
}

// Places aPath where the walk begins: on the kept position when it still
// stands within the range, else on the crack before the range's near end
// aFrom (or at the index's end). False when nothing is left to walk.
bool TnxStaticKeyBstarTreeIndexEngine::PlaceWalkStart(Op& aOp, Path* aPath, const TnxRangeInfo& aFrom,
                                                      const TnxRangeInfo& aTo, TnxBaseFilterEngine* aKeyFilter,
                                                      bool aKeepPosition, bool aBackward) {
  // done is the index end the walk runs toward; a path already there has nothing left to walk.
  const TnxIndexPathPosition done = aBackward ? ippBof : ippEof;
  bool keep = aKeepPosition;
  if (keep) {
    // An unknown position gives no start to keep from.
    if (aPath->Position == ippUnknown || aPath->Position == done) return false;
    // At the end the walk starts from, no key is kept, so the path is placed afresh.
    if (aPath->Position == (aBackward ? ippEof : ippBof)) {
      keep = false;
    } else {
      // The kept entry is found again; if its key is no longer valid, the walk is placed from the
      // range instead.
      Validate(aOp, aPath);
      if (!aPath->KeyValid) keep = false;
    }
  }
  if (aFrom.riValid) {
    if (keep) {
      const std::int32_t c = CompareRange(aFrom, aPath->Key);
      // The kept position lies before the range: start from its beginning.
      if ((aBackward ? c < 0 : c > 0) || (c == 0 && aFrom.riExclusive)) keep = false;
    }
    if (!keep) {
      // Going forward, the path is placed on the first key of the range start; going backward, on
      // the last key of the range end.
      if (!PlaceRange(aOp, aFrom, !aBackward, aPath, aKeyFilter)) return false;
      // If the first key in the range already lies past the far end, the range is empty.
      if (PastRangeEnd(aTo, aPath->Key, aBackward)) return false;
      // The path is set on the crack before the found key in walking order, so the first step
      // lands on that key.
      aPath->Position = aBackward ? ippOnCrackAfter : ippOnCrackBefore;
    }
  } else if (!keep) {
    // With no near end, the walk starts from the index end opposite done.
    if (aBackward)
      aPath->SetToEof();
    else
      aPath->SetToBof();
  }
  // The result is also false when placement left the path at done.
  return aPath->Position != done;
}

// Hands the entry aPath stands on to the iterators: the key iterator first,
// then the record, read and filtered, to the record iterator. False when an
// iterator stops the walk.
bool TnxStaticKeyBstarTreeIndexEngine::VisitEntry(TnxBaseTransaction* aTrans, Path* aPath, PnxRecordBuffer aData,
                                                  const TnxKeyIterator& aKeyIterator,
                                                  const TnxRecordIterator& aRecIterator, void* aCookie,
                                                  TnxBaseFilterEngine* aFilter, TnxBaseFilterEngine* aKeyFilter) {
  // Entries that the key filter rejects are skipped, and the walk goes on.
  if (aKeyFilter && !aKeyFilter->MatchesKey(aPath->Key)) return true;
  TnxKeyIteratorResult keyResult = kirContinue;
  // A key iterator result other than continue or stop skips the record but not the walk; with no
  // record iterator, the record is not read.
  if (aKeyIterator) keyResult = aKeyIterator(aCookie, aPath->RefNr, aPath->Key);
  if (keyResult == kirStop) return false;
  if (keyResult != kirContinue || !aRecIterator) return true;
  // With a caller buffer, the record is read into it and the filter is applied here; a
  // filtered-out record keeps the walk going.
  if (aData) {
    ieRecordEngine->ReadRecord(aTrans, aPath->RefNr, aData);
    return (aFilter && !aFilter->MatchesBuffer(aData)) || aRecIterator(aCookie, aPath->RefNr, aData) != rirStop;
  }
  // Otherwise the record engine reads and filters the record itself and calls the iterator.
  return ieRecordEngine->ReadRecordForIterate(aTrans, aPath->RefNr, nullptr, aRecIterator, aCookie, aFilter) !=
         rirStop;
}

void TnxStaticKeyBstarTreeIndexEngine::IterateDirection(
    TnxBaseTransaction* aTrans, TnxBaseIndexPath* aPath, PnxRecordBuffer aData, const TnxKeyIterator& aKeyIterator,
    const TnxRecordIterator& aRecIterator, void* aCookie, const TnxRangeInfo& aRangeStart,
    const TnxRangeInfo& aRangeEnd, TnxBaseFilterEngine* aFilter, TnxBaseFilterEngine* aKeyFilter, bool aKeepPosition,
    bool aBackward) {
  Path* path = AsPath(aPath);
  // Inactive filters become null, so later checks only test whether a filter is present.
  aFilter = ActiveOrNil(aFilter);
  aKeyFilter = ActiveOrNil(aKeyFilter);
  // The key filter's timeout check state starts fresh for each walk.
  if (aKeyFilter) aKeyFilter->kfCheckTimeOut = {};
  if (!ieRecordEngine)
    throw EnxStaticKeyBstarTreeIndexEngineException(nxErrNotSupported, u"%s requires a RecordEngine", {nxString(u"Iterate")});
  // A reader outside a transaction walks the committed state, as the key
  // searches do: there is no level to hold.
  if (aTrans) aTrans->Lock();
  // This guard unlocks on every exit, including exceptions, whenever a transaction was locked.
  struct Unlock {
    TnxBaseTransaction* trans;
    ~Unlock() {
      if (trans) trans->Unlock();
    }
  } unlock{aTrans};
  // This is a reading operation; for keyless trees the path serves as the key source.
  Op op(this, aTrans, false, 0, 0, nullptr, path);
  // The path is put past the end in the walking direction, which is how a walk that runs out ends.
  auto finish = [&] {
    if (aBackward)
      path->SetToBof();
    else
      path->SetToEof();
  };
  // Forward: the range start is where the walk begins, the end the stop
  // mark; backward the other way round.
  const TnxRangeInfo& from = aBackward ? aRangeEnd : aRangeStart;
  const TnxRangeInfo& to = aBackward ? aRangeStart : aRangeEnd;
  // An empty index or an empty range ends the walk at once.
  if (op.Root() == nxIdx::NoBlock || !PlaceWalkStart(op, path, from, to, aKeyFilter, aKeepPosition, aBackward)) {
    finish();
    return;
  }
  // Records read one after another often share their block: the record
  // engine keeps it between the reads of this walk (unless the caller runs
  // its own read run).
  std::optional<TnxReadRun> recordRun;
  // A read run is opened only when records are read and no run for this record engine is active.
  if (aRecIterator && !TnxReadRun::Find(static_cast<const TnxBaseRecordEngine*>(ieRecordEngine), nullptr))
    recordRun.emplace(static_cast<const TnxBaseRecordEngine*>(ieRecordEngine), nullptr);
  // leafSeen marks the leaf whose pins are held; leaving it releases them and checks for a timeout
  // once per leaf.
  TnxBlockNumber leafSeen = path->bpipPage;
  // A leaf whose last key in walking order lies within the range needs no
  // compare per key: one compare per leaf (trees with keys in their leaves).
  TnxBlockNumber leafChecked = nxIdx::NoBlock;
  bool leafWithin = false;
  // This is true when the current leaf's last key in walking order lies within the range, so no
  // key of that leaf can be past it; it is computed once per leaf. Keyless trees hold no keys in
  // their leaves, so every entry is compared.
  auto withinLeaf = [&] {
    if (!to.riValid) return true;
    if (Keyless()) return false;
    if (path->bpipPage != leafChecked) {
      leafChecked = path->bpipPage;
      PnxBlock leaf = Fetch(op, leafChecked, false);
      const std::int32_t first = nxseGetU16(leaf + nxIdx::First), count = nxseGetU16(leaf + nxIdx::Count);
      // An empty leaf is not taken as within the range.
      leafWithin = count > 0 && !PastRangeEnd(to, LeafKey(leaf, aBackward ? first : first + count - 1), aBackward);
    }
    return leafWithin;
  };
  // A callback may change the index under the walk (INSERT ... SELECT on
  // one table does): the path then finds its entry again by key, so the walk
  // goes on after it and meets every entry that was there before exactly once.
  TnxBaseFile* file = bieIndexFile->baFile;
  std::uint64_t changes = file->ChangeCount();
  for (;;) {
    // When the index file has changed, header values and nodes are read anew and the path is found
    // again by its key. The per-leaf state is reset because the leaves seen before may differ now.
    if (file->ChangeCount() != changes) {
      op.Refresh();
      Validate(op, path);
      changes = file->ChangeCount();
      leafSeen = path->bpipPage;
      leafChecked = nxIdx::NoBlock;
    }
    // The step moves on from the current entry, or from a crack onto its first entry.
    const bool stepped = aBackward ? StepPrior(op, path, nullptr) : StepNext(op, path, nullptr);
    if (!stepped) {
      finish();
      return;
    }
    if (path->bpipPage != leafSeen) {
      leafSeen = path->bpipPage;
      // Pins of the earlier leaf are dropped before more are taken.
      op.release->Release();
      nxCheckTimeout();
    }
    // Each entry is compared only in a leaf not known to lie within the range.
    if (!withinLeaf() && PastRangeEnd(to, path->Key, aBackward)) {
      finish();
      return;
    }
    // When an iterator stops the walk, the path stays on that entry instead of moving to the end.
    if (!VisitEntry(aTrans, path, aData, aKeyIterator, aRecIterator, aCookie, aFilter, aKeyFilter)) return;
  }
}

// Orders two paths on keys by their entries.
std::int32_t TnxStaticKeyBstarTreeIndexEngine::ComparePaths(Path* aA, Path* aB) {
  // Equal keys are ordered by CacheRefNr in the CacheRefs layout, or otherwise by RefNr when
  // references are part of the keys; in any other case they stay equal.
  std::int32_t c = bieKeyEngine->CompareKey(aA->Key, aB->Key);
  if (c == 0 && ieLayout == TnxBstarTreeLayout::CacheRefs) return nxIdxTree::cmpRef(aA->CacheRefNr, aB->CacheRefNr);
  if (c == 0 && ieAddKeyRefsToKeys) c = nxIdxTree::cmpRef(aA->RefNr, aB->RefNr);
  return c;
}

TnxResult TnxStaticKeyBstarTreeIndexEngine::RecNoGet(TnxBaseTransaction* aTrans, TnxBaseIndexPath* aPath,
                                                     const TnxRangeInfo& aRangeStart, const TnxRangeInfo& aRangeEnd,
                                                     TnxBaseFilterEngine* aFilter, TnxBaseFilterEngine* aKeyFilter,
                                                     std::uint32_t& aRecNo, bool aFlipOrder) {
  // Zero is the result on every failing return.
  aRecNo = 0;
  Path* path = AsPath(aPath);
  aFilter = ActiveOrNil(aFilter);
  aKeyFilter = ActiveOrNil(aKeyFilter);
  if (aFilter && !ieRecordEngine)
    throw EnxStaticKeyBstarTreeIndexEngineException(nxErrNotSupported, u"%s requires a RecordEngine if a filter is active",
                                                    {nxString(u"RecNoGet")});
  const bool back = aFlipOrder;
  Op op(this, aTrans, false, 0, 0, nullptr, path);
  // The path is found again and its state checked before any counting.
  Validate(op, path);
  if (TnxResult state = path->CheckCurrentState()) return state;
  // A path without a valid key gives 8709.
  if (!path->KeyValid) return 8709;
  const TnxRangeInfo& from = back ? aRangeEnd : aRangeStart;
  const TnxRangeInfo& to = back ? aRangeStart : aRangeEnd;
  // before flips the sign test for backward walks, so one test serves both directions.
  auto before = [&](std::int32_t aCompare) { return back ? aCompare > 0 : aCompare < 0; };
  if (from.riValid) {
    const std::int32_t c = CompareRange(from, path->Key);
    // A path ahead of the near end, or on an exclusive near end, gives 8705. Example going forward
    // from "M" inclusive: a path on "K" compares positive and gives 8705.
    if (before(-c) || (c == 0 && from.riExclusive)) return 8705;
  }
  if (to.riValid) {
    const std::int32_t c = CompareRange(to, path->Key);
    // A path past the far end, or on an exclusive far end, gives 8706.
    if (before(c) || (c == 0 && to.riExclusive)) return 8706;
  }
  // A second path walks from the range's near end to the caller's path, counting the entries on
  // the way.
  TnxOwned<Path> walker(platform::create<Path>(this));
  if (from.riValid) {
    // With no key at the near end, there is nothing to count.
    if (!PlaceRange(op, from, !back, walker.get(), aKeyFilter)) return 8706;
    walker->Position = back ? ippOnCrackAfter : ippOnCrackBefore;
  } else if (back) {
    walker->SetToEof();
  } else {
    walker->SetToBof();
  }
  std::uint32_t counted = 0;
  const std::uint32_t limit = op.Limit();
  // Without filters, every entry counts, so whole leaves are added by their counts instead of
  // stepping entry by entry. The far end needs no check, because the path lies within it and
  // counting stops at the path.
  if (!aFilter && !aKeyFilter) {
    // Whole leaves: each leaf adds its entries from the walking slot on.
    if (!(back ? StepPrior(op, walker.get(), nullptr) : StepNext(op, walker.get(), nullptr))) return 8706;
    TnxBlockNumber block = walker->bpipPage;
    std::int32_t slot = walker->bpipItem;
    // Visiting more leaves than the index has pages means the chain loops, which is reported as
    // corruption.
    for (std::uint32_t leaves = 0;; ++leaves) {
      if (leaves > limit) RaiseCorrupt(block);
      PnxBlock leaf = Fetch(op, block, false);
      if (leaf[nxIdx::Kind] != nxIdx::KindLeaf) RaiseCorrupt(block);
      const std::int32_t first = nxseGetU16(leaf + nxIdx::First), count = nxseGetU16(leaf + nxIdx::Count);
      // On the path's leaf, the count ends at the path's slot. Example going forward: walker slot
      // 3 and path slot 5 add 3 more.
      if (block == path->bpipPage) {
        const std::int32_t n = back ? slot - path->bpipItem + 1 : path->bpipItem - slot + 1;
        // A non-positive n means the path lies before the walker's slot.
        if (n <= 0) return 8706;
        aRecNo = counted + static_cast<std::uint32_t>(n);
        return 0;
      }
      // Going forward, this adds the entries from slot to the leaf's end; going backward, from
      // slot down to First.
      counted += static_cast<std::uint32_t>(back ? slot - first + 1 : first + count - slot);
      const TnxBlockNumber next = nxseGetU32(leaf + (back ? nxIdx::PrevLeaf : nxIdx::NextLeaf));
      if (next == nxIdx::NoBlock) return 8706;
      // The finished leaf's pins are dropped before the next leaf is fetched.
      op.release->Release();
      PnxBlock nextLeaf = Fetch(op, next, false);
      // A chained leaf must be a leaf and must hold entries, since slot is taken from its run.
      if (nextLeaf[nxIdx::Kind] != nxIdx::KindLeaf || nxseGetU16(nextLeaf + nxIdx::Count) == 0) RaiseCorrupt(next);
      block = next;
      // The walk enters the next leaf at its first entry in walking order.
      slot = back ? nxseGetU16(nextLeaf + nxIdx::First) + nxseGetU16(nextLeaf + nxIdx::Count) - 1
                  : nxseGetU16(nextLeaf + nxIdx::First);
    }
  }
  // With filters, each entry is stepped over and counted if it passes both filters; the path's own
  // entry is counted only if it passes.
  for (;;) {
    if (!(back ? StepPrior(op, walker.get(), nullptr) : StepNext(op, walker.get(), nullptr))) return 8706;
    if ((!aKeyFilter || aKeyFilter->MatchesKey(walker->Key)) && RecordPasses(aTrans, walker->RefNr, aFilter))
      ++counted;
    if (walker->bpipPage == path->bpipPage && walker->bpipItem == path->bpipItem) {
      aRecNo = counted;
      return 0;
    }
  }
}

TnxResult TnxStaticKeyBstarTreeIndexEngine::RecNoSet(TnxBaseTransaction* aTrans, std::uint32_t aRecNo,
                                                     TnxBaseIndexPath* aPath, const TnxRangeInfo& aRangeStart,
                                                     const TnxRangeInfo& aRangeEnd, TnxBaseFilterEngine* aFilter,
                                                     TnxBaseFilterEngine* aKeyFilter, bool aFlipOrder) {
  Path* path = AsPath(aPath);
  const bool back = aFlipOrder;
  auto toStart = [&] {
    if (back)
      path->SetToEof();
    else
      path->SetToBof();
  };
  auto toEnd = [&] {
    if (back)
      path->SetToBof();
    else
      path->SetToEof();
  };
  // Record 0 puts the path at the start, and the result differs by direction.
  if (aRecNo == 0) {
    toStart();
    return back ? 8706 : 8705;
  }
  aFilter = ActiveOrNil(aFilter);
  aKeyFilter = ActiveOrNil(aKeyFilter);
  // On an exception, the path is left at Bof rather than partly moved.
  try {
    Op op(this, aTrans, false, 0, 0, nullptr, path);
    if (op.Root() == nxIdx::NoBlock) {
      toEnd();
      return back ? 8705 : 8706;
    }
    if (aFilter && !ieRecordEngine)
      throw EnxStaticKeyBstarTreeIndexEngineException(nxErrNotSupported, u"%s requires a RecordEngine if a filter is active",
                                                      {nxString(u"RecNoSet")});
    const TnxRangeInfo& from = back ? aRangeEnd : aRangeStart;
    const TnxRangeInfo& to = back ? aRangeStart : aRangeEnd;
    TnxOwned<Path> stop;
    // stop is placed on the last key of the range in walking order; no key there means the range
    // is empty.
    if (to.riValid) {
      stop.reset(platform::create<Path>(this));
      if (!PlaceRange(op, to, back, stop.get(), aKeyFilter)) {
        toEnd();
        return path->CheckCurrentState();
      }
    }
    // toStart comes first, so that a range without a near end is walked from the index end.
    toStart();
    if (from.riValid) {
      if (!PlaceRange(op, from, !back, path, aKeyFilter)) {
        toEnd();
        return path->CheckCurrentState();
      }
      path->Position = back ? ippOnCrackAfter : ippOnCrackBefore;
    }
    auto atStop = [&] { return stop && path->bpipPage == stop->bpipPage && path->bpipItem == stop->bpipItem; };
    // remaining counts down to the entry to stop on; record 1 is the first entry.
    std::uint32_t remaining = aRecNo;
    if (!aFilter && !aKeyFilter) {
      // This is the same leaf-by-leaf walk as in RecNoGet, counting down instead.
      if (!(back ? StepPrior(op, path, nullptr) : StepNext(op, path, nullptr))) return path->CheckCurrentState();
      TnxBlockNumber block = path->bpipPage;
      std::int32_t slot = path->bpipItem;
      const std::uint32_t limit = op.Limit();
      for (std::uint32_t leaves = 0;; ++leaves) {
        if (leaves > limit) RaiseCorrupt(block);
        PnxBlock leaf = Fetch(op, block, false);
        if (leaf[nxIdx::Kind] != nxIdx::KindLeaf) RaiseCorrupt(block);
        const std::int32_t first = nxseGetU16(leaf + nxIdx::First), count = nxseGetU16(leaf + nxIdx::Count);
        // avail is the number of entries from slot to the leaf's end in walking order. On the
        // stop's leaf it ends at the stop, and it is 0 when the stop lies before slot.
        std::int32_t avail = back ? slot - first + 1 : first + count - slot;
        const bool stopHere = stop && stop->bpipPage == block;
        if (stopHere) avail = std::max(0, back ? slot - stop->bpipItem + 1 : stop->bpipItem - slot + 1);
        // Example going forward: slot 2 and remaining 3 give target 4.
        if (remaining <= static_cast<std::uint32_t>(avail)) {
          const std::int32_t target =
              back ? slot - static_cast<std::int32_t>(remaining - 1) : slot + static_cast<std::int32_t>(remaining - 1);
          TakeEntry(op, path, leaf, block, target);
          path->Position = ippOnKey;
          path->Deleted = false;
          return 0;
        }
        remaining -= static_cast<std::uint32_t>(avail);
        const TnxBlockNumber next = nxseGetU32(leaf + (back ? nxIdx::PrevLeaf : nxIdx::NextLeaf));
        // If the stop's leaf or the end of the chain is used up before the record is reached, the
        // path goes past the end.
        if (stopHere || next == nxIdx::NoBlock) {
          toEnd();
          return path->CheckCurrentState();
        }
        op.release->Release();
        PnxBlock nextLeaf = Fetch(op, next, false);
        if (nextLeaf[nxIdx::Kind] != nxIdx::KindLeaf || nxseGetU16(nextLeaf + nxIdx::Count) == 0) RaiseCorrupt(next);
        block = next;
        slot = back ? nxseGetU16(nextLeaf + nxIdx::First) + nxseGetU16(nextLeaf + nxIdx::Count) - 1
                    : nxseGetU16(nextLeaf + nxIdx::First);
      }
    }
    // With filters, each passing entry counts down. The stop entry is counted before the stop
    // test, so it can itself be the target.
    for (;;) {
      if (!(back ? StepPrior(op, path, nullptr) : StepNext(op, path, nullptr))) return path->CheckCurrentState();
      if ((!aKeyFilter || aKeyFilter->MatchesKey(path->Key)) && RecordPasses(aTrans, path->RefNr, aFilter) &&
          --remaining == 0)
        return path->CheckCurrentState();
      if (atStop()) {
        toEnd();
        return path->CheckCurrentState();
      }
    }
  } catch (...) {
    path->SetToBof();
    throw;
  }
}

TnxResult TnxStaticKeyBstarTreeIndexEngine::EstimateRecordCount(TnxBaseTransaction* aTrans,
                                                                const TnxRangeInfo& aRangeStart,
                                                                const TnxRangeInfo& aRangeEnd,
                                                                std::uint32_t& aRecordCount, bool aFlipOrder) {
  // An empty index or an empty range gives 0, as do the cases below that find no entries.
  aRecordCount = 0;
  const TnxRangeInfo& start = aFlipOrder ? aRangeEnd : aRangeStart;
  const TnxRangeInfo& end = aFlipOrder ? aRangeStart : aRangeEnd;
  Op op(this, aTrans, false, 0, 0, nullptr);
  if (op.Root() == nxIdx::NoBlock) return 0;
  TnxOwned<Path> lo(platform::create<Path>(this)), hi(platform::create<Path>(this));
  // lo goes on the crack before the first key of the range start, and hi on the crack after the
  // last key of the end. A missing key puts the path at the end it cannot step from.
  if (start.riValid) {
    if (PlaceRange(op, start, true, lo.get(), nullptr))
      lo->Position = ippOnCrackBefore;
    else
      lo->SetToEof();
  } else {
    lo->SetToBof();
  }
  if (end.riValid) {
    if (PlaceRange(op, end, false, hi.get(), nullptr))
      hi->Position = ippOnCrackAfter;
    else
      hi->SetToBof();
  } else {
    hi->SetToEof();
  }
  // lo steps to the first entry in range, and hi to the last.
  if (!StepNext(op, lo.get(), nullptr) || !StepPrior(op, hi.get(), nullptr)) return 0;
  if (lo->bpipPage == hi->bpipPage) {
    // On one leaf the count is exact; hi lying before lo gives 0.
    aRecordCount = static_cast<std::uint32_t>(std::max(0, hi->bpipItem - lo->bpipItem + 1));
    return 0;
  }
  // On different leaves, lo ordered after hi means the range is empty.
  if (ComparePaths(lo.get(), hi.get()) > 0) return 0;
  struct Step {
    std::int32_t first, count, slot;
  };
  // This descends again to the path's entry to learn, for each internal level, the node's key
  // count and the child index taken, then adds the leaf's run and slot. blocks lists the nodes
  // along the way.
  auto descent = [&](Path* aPath) {
    std::vector<Level> levels;
    const Mode mode = ieAddKeyRefsToKeys || Keyless() ? Mode::KeyRef : Mode::Key;
    DescendToLeaf(op, mode, aPath->Key, EntryTie(op, aPath), skaEqualFirst, &levels);
    std::vector<Step> steps;
    for (const Level& l : levels) {
      PnxBlock node = Fetch(op, l.block, false);
      steps.push_back({0, nxseGetU16(node + nxIdx::Count), l.index});
    }
    PnxBlock leaf = Fetch(op, aPath->bpipPage, false);
    steps.push_back({nxseGetU16(leaf + nxIdx::First), nxseGetU16(leaf + nxIdx::Count), aPath->bpipItem});
    std::vector<TnxBlockNumber> blocks;
    for (const Level& l : levels) blocks.push_back(l.block);
    blocks.push_back(aPath->bpipPage);
    return std::make_pair(steps, blocks);
  };
  const auto [xs, xb] = descent(lo.get());
  const auto [ys, yb] = descent(hi.get());
  // Paths of unequal depth give 0.
  if (xs.size() != ys.size()) return 0;
  const double n = op.KeyCount(), p = op.PageCount();
  const double lmax = ieMaxLeafNodeKeyCount, imax = ieMaxInternalNodeKeyCount;
  const std::size_t d = xs.size() - 1;
  // a is the root's child count, and d is the number of internal levels.
  const double a = xs[0].count + 1.0;
  double r;
  // r estimates how full the leaves are. With the root as a leaf, it is n over the root's
  // capacity; with one internal level, n over the capacity of the p-1 pages other than the root;
  // with two levels, the root's a children are also taken off.
  if (d == 0) {
    r = n / lmax;
  } else if (d == 1) {
    r = p > 1 ? n / ((p - 1) * lmax) : 1;
  } else if (d == 2) {
    r = p - 1 - a > 0 ? n / ((p - 1 - a) * lmax) : 1;
  } else {
    // Fixed-point estimate of the fill ratio, bounded in rounds.
    double c = 0.5, g = 0, result = 1;
    // For deeper trees, c is a guess at the fill of internal nodes. f adds up node counts level by
    // level, each (imax+1)*c times the one above, and the leftover pages divided by a give a new
    // fill m through the (d-1)th root. Rounds stop when c and m agree within 0.0001, after 100
    // rounds, or when no pages are left over, keeping the last result.
    for (int round = 0; round < 100; ++round) {
      g = a + 1;
      double f = g;
      for (std::size_t i = 0; i + 2 < d; ++i) {
        g = (imax + 1) * c * g;
        f += g;
      }
      const double base = (p - f) / a;
      if (base <= 0) break;
      const double m = std::pow(base, 1.0 / static_cast<double>(d - 1)) / (imax + 1);
      result = n / (lmax * g * m * (imax + 1));
      if (std::fabs(c - m) < 0.0001) break;
      c = m;
    }
    r = result;
  }
  // At each level from the leaf up, the slots between the two paths and the slots outside them are
  // added, weighted by w, the estimated number of entries under one slot: 1 at the leaf, lmax*r
  // one level up, and a further factor of imax*r per level above.
  double between = 0, outside = 0, w = 1;
  for (std::size_t level = d + 1; level-- > 0;) {
    const Step& x = xs[level];
    const Step& y = ys[level];
    // Internal slots are child indexes, counted together with the child taken.
    const double extra = level == d ? 0 : 1;
    // When the paths are in different nodes, the slots after lo's in its node and up to hi's in
    // its node lie between. In the same node, only the slots between the two count.
    if (xb[level] != yb[level]) {
      between += w * (x.first + x.count - x.slot) + w * (y.slot - y.first + extra);
    } else if (y.slot > x.slot) {
      between += w * (y.slot - x.slot);
    }
    outside += w * (x.slot - x.first + extra) + w * (y.first + y.count - y.slot);
    w = level == d ? lmax * r : w * imax * r;
  }
  // The share of between-slots scales the key count. Example: between 30, outside 70 and n 1000
  // give 300.
  if (between + outside > 0) aRecordCount = static_cast<std::uint32_t>(std::trunc(between * n / (between + outside)));
  return 0;
}

std::int64_t TnxStaticKeyBstarTreeIndexEngine::SeqAccessLookup(TnxBaseTransaction* aTrans, TnxRefNr aCacheRefNr,
                                                               TnxBaseIndexPath* aPath) {
  // When ieIsCacheSeqAccess is false, the result is 0.
  if (!ieIsCacheSeqAccess) return 0;
  Path* given = platform::objectAs<Path>(aPath);
  TnxOwned<Path> temp;
  // A path of another engine, or no path, is replaced by a temporary one.
  if (!given || given->bipIndexEngine != this) {
    temp.reset(platform::create<Path>(this));
    given = temp.get();
  }
  // The search key is zeroed to the key length, and its first bytes, up to 8, hold aCacheRefNr in
  // memory order.
  std::vector<std::uint8_t> key(bieKeyEngine->KeyLength(), 0);
  std::memcpy(key.data(), &aCacheRefNr, std::min<std::size_t>(8, key.size()));
  Op op(this, aTrans, false, 0, 0, nullptr);
  // Any equal entry gives its RefNr; no match gives 0.
  return InternalFindKey(op, nullptr, skaAnyEqual, given, 0, key.data()) ? given->RefNr : 0;
}
