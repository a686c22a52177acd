// Record reference sets of the full-text CONTAINS search.
#include "nxsqlTableExpContains.h"

#include <algorithm>

PL_CLASS_INFO_IMPL(TnxSqlRefNrPool, TnxObject, "TnxSqlRefNrPool", nullptr)
PL_CLASS_INFO_IMPL(TnxSqlRefNrSet, TnxObject, "TnxSqlRefNrSet", nullptr)

// ---------------------------------------------------------------- pool

TnxSqlRefNrPool::~TnxSqlRefNrPool() {
  for (TRefPoolPage* page = CurPage; page;) {
    TRefPoolPage* next = page->Next;
    delete page;
    page = next;
  }
}

TRefPoolEntry* TnxSqlRefNrPool::Alloc() {
  if (SlotPtr >= TRefPoolPage::kEntries) {
    auto* page = new TRefPoolPage;
    page->Next = FirstPage;
    FirstPage = page;
    CurPage = page;
    SlotPtr = 0;
  }
  return &CurPage->Entries[SlotPtr++];
}

// ---------------------------------------------------------------- set

TnxSqlRefNrSet::TnxSqlRefNrSet()
    : EntryHash(std::size_t(kBuckets), nullptr), EntryPool(platform::create<TnxSqlRefNrPool>()) {}

TnxSqlRefNrSet::~TnxSqlRefNrSet() = default;

void TnxSqlRefNrSet::Clear() {
  EntryPool = TnxOwned<TnxSqlRefNrPool>(platform::create<TnxSqlRefNrPool>());
  std::fill(EntryHash.begin(), EntryHash.end(), nullptr);
}

bool TnxSqlRefNrSet::Exists(std::int64_t aRefNr) const {
  for (const TRefPoolEntry* e = EntryHash[std::size_t(aRefNr % kBuckets)]; e; e = e->Next)
    if (e->Ref == aRefNr) return true;
  return false;
}

void TnxSqlRefNrSet::Add(std::int64_t aRefNr) {
  if (Exists(aRefNr)) return;
  TRefPoolEntry*& head = EntryHash[std::size_t(aRefNr % kBuckets)];
  TRefPoolEntry* entry = EntryPool->Alloc();
  entry->Ref = aRefNr;
  entry->Next = head;
  head = entry;
}

void TnxSqlRefNrSet::Add(const TnxSqlRefNrSet& aSource) {
  aSource.Iterate([this](std::int64_t aRefNr) { Add(aRefNr); });
}

void TnxSqlRefNrSet::Intersect(const TnxSqlRefNrSet& aSource, bool aNegative) {
  for (TRefPoolEntry*& head : EntryHash) {
    for (TRefPoolEntry** link = &head; *link;) {
      // Drop when the source holds it (negative) or lacks it (positive).
      if (aSource.Exists((*link)->Ref) == aNegative)
        *link = (*link)->Next;
      else
        link = &(*link)->Next;
    }
  }
}

void TnxSqlRefNrSet::Iterate(const TnxSqlRefNrSetIterator& aIterator) const {
  for (const TRefPoolEntry* head : EntryHash)
    for (const TRefPoolEntry* e = head; e; e = e->Next) aIterator(e->Ref);
}
