// Record reference sets of the full-text CONTAINS search, and the rows of
// such a search: words to reference sets through the full-text index,
// factors intersected, terms united, records read by reference.
#include "nxsqlTableExpContains.h"

#include <algorithm>
#include <utility>

#include "nxsqlCondExpContains.h"
#include "nxsqlProxies.h"
#include "nxsqlTableExpRowBuilder.h"

PL_CLASS_INFO_IMPL(TnxSqlRefNrPool, TnxObject, "TnxSqlRefNrPool", nullptr)
PL_CLASS_INFO_IMPL(TnxSqlRefNrSet, TnxObject, "TnxSqlRefNrSet", nullptr)

// ---------------------------------------------------------------- pool

TnxSqlRefNrPool::~TnxSqlRefNrPool() {
  // Pages are chained newest first through Next, so the walk from the current page reaches every
  // page the pool allocated.
  for (TRefPoolPage* page = CurPage; page;) {
    TRefPoolPage* next = page->Next;
    delete page;
    page = next;
  }
}

// SlotPtr starts at kEntries, so the first call allocates a page. After that, a new page comes
// every 1024 entries, and entries are never given back one by one.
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

// Replacing the pool frees all pages at once. The bucket heads must be reset too, or they would
// point into freed pages.
void TnxSqlRefNrSet::Clear() {
  EntryPool = TnxOwned<TnxSqlRefNrPool>(platform::create<TnxSqlRefNrPool>());
  std::fill(EntryHash.begin(), EntryHash.end(), nullptr);
}

// The bucket is the reference modulo 16381: reference 20000 goes to bucket 3619. A negative
// reference would give a negative remainder, which is why the reference must not be negative.
bool TnxSqlRefNrSet::Exists(std::int64_t aRefNr) const {
  for (const TRefPoolEntry* e = EntryHash[std::size_t(aRefNr % kBuckets)]; e; e = e->Next)
    if (e->Ref == aRefNr) return true;
  return false;
}

void TnxSqlRefNrSet::Add(std::int64_t aRefNr) {
  // The Exists check keeps each reference once, so a record matched several times by one word is
  // still held once.
  if (Exists(aRefNr)) return;
  TRefPoolEntry*& head = EntryHash[std::size_t(aRefNr % kBuckets)];
  TRefPoolEntry* entry = EntryPool->Alloc();
  entry->Ref = aRefNr;
  // A new entry goes to the front of its bucket's chain.
  entry->Next = head;
  head = entry;
}

void TnxSqlRefNrSet::Add(const TnxSqlRefNrSet& aSource) {
  aSource.Iterate([this](std::int64_t aRefNr) { Add(aRefNr); });
}

// Only links are rewritten, and a dropped entry keeps its pool slot. Example: with this set
// {1,2,3} and source {2}, positive keeps {2} and negative keeps {1,3}.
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

// ---------------------------------------------------------------- CONTAINS rows

void TnxSqlRowBuilder::IterateContains(TnxSqlContext* Context, TnxSqlTableProxy* Table,
                                       const std::function<void()>& aRecord) {
  auto* search = platform::objectAs<TnxSqlCPContains>(ContainsSearch);
  if (!search) TnxSqlNode::ErrorNotImplemented(u"TnxSqlRowBuilder.IterateContains without a CONTAINS predicate");
  const nxString indexName = search->IndexNameStr();
  // The named index is selected first so that the check below can refuse a non-full-text index
  // before any search state changes.
  Table->SetIndex(indexName);
  if (!Table->CurrentIndexIsFulltext())
    throw EnxSqlException(
        u"The index \"%s\" is not a full-text index. Only full-text indices can be used in a CONTAINS clause",
        {platform::FormatArg(indexName)});
  // The predicate answers True only while it is its thread's search.
  struct MarkerGuard {
    TnxSqlCPContains* Saved;
    ~MarkerGuard() { nxSqlCurrentContainsSearch = Saved; }
  } marker{std::exchange(nxSqlCurrentContainsSearch, search)};

  TnxSqlAbstractCursor* cursor = Table->Cursor();
  const auto check = [](TnxResult aResult) {
    if (aResult != 0) throw EnxSqlTableProxyException(aResult);
  };
  // Each call adds every reference the index yields under the cursor's current range; after a
  // range reset, that is the whole index.
  const auto addAll = [&](TnxSqlRefNrSet& aSet) {
    Table->IterateIndex(
        [&](void*, std::int64_t aRefId, const std::uint8_t*) {
          aSet.Add(aRefId);
          return true;
        },
        nullptr);
  };
  TnxOwned<TnxSqlRefNrSet> result(platform::create<TnxSqlRefNrSet>());
  for (std::int32_t t = 0; t < search->TermCount(); ++t) {
    TnxSqlFullTextSearchTerm* term = search->Term(t);
    TnxOwned<TnxSqlRefNrSet> termSet(platform::create<TnxSqlRefNrSet>());
    for (std::int32_t f = 0; f < term->FactorCount(); ++f) {
      TnxSqlFullTextSearchFactor* factor = term->Factor(f);
      platform::Variant value;
      factor->Expr()->GetValue(Context, value);
      // A NULL or empty value searches for the empty word.
      nxString word = value.isNullOrEmpty() ? nxString() : value.toString();
      // The key's length field holds 16 bits; the index keeps far shorter tokens.
      if (word.size() > 0xFFFF) word.resize(0xFFFF);
      // The token key: its length in units, then the units.
      std::vector<std::uint16_t> key(word.size() + 1024, 0);
      key[0] = std::uint16_t(word.size());
      std::copy(word.begin(), word.end(), key.begin() + 1);
      // For StartsWith, the word's length is passed as the partial length, so longer tokens with
      // this prefix match as well; 0 asks for the whole key.
      const std::int32_t partial = factor->StartsWith() ? std::int32_t(word.size()) : 0;
      check(cursor->sbcRangeReset());
      check(cursor->sbcRangeSet(1, partial, true, key.data(), true, 1, partial, true, key.data(), true));
      TnxOwned<TnxSqlRefNrSet> wordSet(platform::create<TnxSqlRefNrSet>());
      addAll(*wordSet);
      // The first factor seeds the term. A negated one starts from every reference in the index
      // minus the word's; a plain one starts from the word's set. Later factors narrow the term:
      // AND keeps common references, AND NOT removes them.
      if (f == 0) {
        if (factor->Negated()) {
          check(cursor->sbcRangeReset());
          addAll(*termSet);
          termSet->Intersect(*wordSet, true);
        } else {
          termSet->Add(*wordSet);
        }
      } else {
        termSet->Intersect(*wordSet, factor->Negated());
      }
    }
    // Terms are united, so a record that matches any one term is in the result.
    result->Add(*termSet);
  }
  check(cursor->sbcRangeReset());
  // A read by reference also places the cursor in its index, which a token
  // index cannot do: the records are read through the default index.
  Table->SetIndex(u"");
  result->Iterate([&](std::int64_t aRefNr) {
    // Once the limit is reached, the remaining references are passed over without being read.
    if (LimitReached) return;
    // A reference whose record read fails is skipped.
    if (Table->GetRecordByIDDirect(aRefNr) != 0) return;
    aRecord();
  });
}
