/*
 * Tests the pointer list TnxList with its optional parallel data array, the sorted TnxSortedList,
 * the locking wrappers TnxListPadlock and TnxListPortal, the fast string lists and the stamped
 * hash table. Items are small integers cast to pointers through P and N, so contents read as
 * numbers, and zero stands for a nil item. Most list tests also check Generation, a counter
 * expected to change exactly when an operation alters items or data. Two model tests replay
 * thousands of random operations against a std::vector or std::multiset and compare the whole list
 * after every step.
 */
#include "nxllList.h"
#include "nxTestWatchdog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace {

void* P(std::uintptr_t n) { return reinterpret_cast<void*>(n); }
std::uintptr_t N(void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// Reads through Items(i), so each read also goes through its range check; returns the item numbers
// in list order.
std::vector<std::uintptr_t> itemsOf(const TnxBaseList& aList) {
  std::vector<std::uintptr_t> out;
  for (std::int32_t i = 0; i < aList.Count(); ++i) out.push_back(N(aList.Items(i)));
  return out;
}

// A data object that records its destruction in a shared log.
class ListedItem : public platform::TObject {
 public:
  // log_ is a reference, so the vector must outlive every ListedItem; the order of ids in it shows
  // which data objects a list freed and in what order.
  ListedItem(int aId, std::vector<int>& aLog) : id_(aId), log_(aLog) {}
  ~ListedItem() override { log_.push_back(id_); }

 private:
  int id_;
  std::vector<int>& log_;
};


// Returns the what() text of a ListError thrown by the call; any other exception escapes, and a
// call that throws nothing gives a marker that no expected message matches.
std::string errorText(const std::function<void()>& aCall) {
  try {
    aCall();
  } catch (const platform::ListError& e) {
    return e.what();
  }
  return "<no ListError>";
}

TEST(NxList, GrowthFollowsTheCapacityPolicy) {
  TnxOwned<TnxList> list(platform::create<TnxList>());
  std::vector<std::int32_t> capacities;
  for (int i = 0; i < 96; ++i) {
    const auto before = list->Capacity();
    list->Add(P(i + 1));
    if (list->Capacity() != before) capacities.push_back(list->Capacity());
  }
  // The expected steps show the policy: up to 8 the capacity grows by 4, from 12 through 76 by 16,
  // and past that by a quarter rounded down, so 76 + 19 = 95 and 95 + 23 = 118.
  EXPECT_EQ(capacities, (std::vector<std::int32_t>{4, 8, 12, 28, 44, 60, 76, 95, 118}));
  // Inserting into a full list grows it the same way.
  TnxOwned<TnxList> ins(platform::create<TnxList>(8));
  for (int i = 0; i < 8; ++i) ins->Insert(0, P(i + 1));
  EXPECT_EQ(ins->Capacity(), 8);
  ins->Insert(4, P(99));
  EXPECT_EQ(ins->Capacity(), 12);
}

TEST(NxList, RangeErrorsNameTheValueAndChangeNothing) {
  TnxOwned<TnxList> list(platform::create<TnxList>());
  for (int i = 1; i <= 3; ++i) list->Add(P(i));
  // Taken before the failing calls to prove that none of them counts as a change.
  const auto gen = list->Generation();
  // The message ends with the rejected value in parentheses; with three items, index 3 is one past
  // the end.
  EXPECT_EQ(errorText([&] { list->Items(3); }), "リストのインデックスが範囲を超えています (3)");
  // Insert accepts Count (3) as an append position, so 4 is the first index it refuses.
  EXPECT_EQ(errorText([&] { list->Insert(4, P(9)); }), "リストのインデックスが範囲を超えています (4)");
  EXPECT_EQ(errorText([&] { list->Delete(-1); }), "リストのインデックスが範囲を超えています (-1)");
  // Exchange names the first bad index: 7 in (0, 7), but 5 in (5, 7).
  EXPECT_EQ(errorText([&] { list->Exchange(0, 7); }), "リストのインデックスが範囲を超えています (7)");
  EXPECT_EQ(errorText([&] { list->Exchange(5, 7); }), "リストのインデックスが範囲を超えています (5)");
  // For Move(9, 8) the message names 8, so the destination is checked before the source.
  EXPECT_EQ(errorText([&] { list->Move(9, 8); }), "リストのインデックスが範囲を超えています (8)");
  // A capacity below the current count of three is refused, and so is 0x8000000.
  EXPECT_EQ(errorText([&] { list->SetCapacity(2); }), "リストの容量が超えました (2)");
  EXPECT_EQ(errorText([&] { list->SetCapacity(0x8000000); }), "リストの容量が超えました (134217728)");
  // SetCount refuses a negative count and 0x8000000.
  EXPECT_EQ(errorText([&] { list->SetCount(-1); }), "リストの個数を超えました (-1)");
  EXPECT_EQ(errorText([&] { list->SetCount(0x8000000); }), "リストの個数を超えました (134217728)");
  EXPECT_EQ(itemsOf(*list), (std::vector<std::uintptr_t>{1, 2, 3}));
  // Still 4, the capacity reached by the first three adds.
  EXPECT_EQ(list->Capacity(), 4);
  EXPECT_EQ(list->Generation(), gen);
}

TEST(NxList, OwnedDataIsFreedByDeleteClearCountAndPackButNotByRelease) {
  std::vector<int> freed;
  auto obj = [&](int id) { return static_cast<void*>(new ListedItem(id, freed)); };
  // Initial capacity 2, a data array, and ownership of the data objects.
  TnxOwned<TnxList> list(platform::create<TnxList>(2, true, true));
  for (int i = 1; i <= 6; ++i) list->AddData(P(i), obj(i));

  // Deleting an entry frees its owned data at once.
  list->Delete(list->Count() - 1);  // last index
  EXPECT_EQ(freed, std::vector<int>{6});
  // Release removes the entry but hands the data back unfreed; the caller frees it, which is when
  // 5 shows up in the log.
  void* released = list->Release(list->Count() - 1);
  EXPECT_EQ(freed, std::vector<int>{6});
  platform::TObject::free(static_cast<platform::TObject*>(released));
  EXPECT_EQ(freed, (std::vector<int>{6, 5}));
  // ReleaseItem of an item that is not in the list returns nullptr.
  EXPECT_EQ(list->ReleaseItem(P(42)), nullptr);

  // Items 1 to 4 remain at this point.
  list->SetCount(2);  // cuts 3 and 4 off, from the last down
  EXPECT_EQ(freed, (std::vector<int>{6, 5, 4, 3}));
  list->SetCount(4);  // new entries are nil
  EXPECT_EQ(list->Items(3), nullptr);
  EXPECT_EQ(list->DataOf(3), nullptr);

  // Pack of [A, nil, B, nil] keeps A and B with their data, frees the rest.
  freed.clear();
  // The list holds items 1 and 2 plus two nil entries with nil data, so only data 1 and 2 are
  // freed.
  list->Clear();
  EXPECT_EQ(freed, (std::vector<int>{1, 2}));
  EXPECT_EQ(list->Capacity(), 2);  // back to the initial capacity
  freed.clear();
  list->AddData(P(1), obj(10));
  list->AddData(nullptr, obj(11));
  list->AddData(P(2), obj(12));
  list->AddData(nullptr, obj(13));
  const auto gen = list->Generation();
  list->Pack();
  EXPECT_EQ(itemsOf(*list), (std::vector<std::uintptr_t>{1, 2}));
  EXPECT_EQ(freed, (std::vector<int>{11, 13}));
  // Pack removed two entries, so the generation moves.
  EXPECT_NE(list->Generation(), gen);
  const auto packed = list->Generation();
  list->Pack();  // nothing to remove: no change
  EXPECT_EQ(list->Generation(), packed);

  freed.clear();
  // The packed list is [1, 2], so item 2 is at index 1; removing it frees its data 12, and a
  // second Remove finds nothing.
  EXPECT_EQ(list->Remove(P(2)), 1);
  EXPECT_EQ(freed, std::vector<int>{12});
  EXPECT_EQ(list->Remove(P(2)), -1);
}

TEST(NxList, DestroyFreesOwnedDataAndDataWithoutOwnershipIsLeftAlone) {
  std::vector<int> freed;
  // kept is destroyed only at the end of the test, after the check, so its own entry never shows
  // in the checked log.
  ListedItem kept(7, freed);
  {
    TnxOwned<TnxList> owning(platform::create<TnxList>(0, true, true));
    owning->AddData(P(1), new ListedItem(1, freed));
    // Ownership needs a data array: without one the flag is dropped.
    TnxOwned<TnxList> noData(platform::create<TnxList>(0, false, true));
    EXPECT_FALSE(noData->FreeDataObjects());
    TnxOwned<TnxList> notOwning(platform::create<TnxList>(0, true, false));
    // notOwning must leave &kept alone when it is destroyed; otherwise a stack object would be
    // deleted and id 7 would join the log.
    notOwning->AddData(P(1), &kept);
  }
  EXPECT_EQ(freed, std::vector<int>{1});
}

TEST(NxList, MoveExchangeAndPutKeepDataAlongAndCountGenerations) {
  // A data array without ownership, so the data entries can be plain numbers.
  TnxOwned<TnxList> list(platform::create<TnxList>(0, true));
  list->AddData(P(1), P(101));
  list->AddData(P(2), P(102));
  list->AddData(P(3), P(103));
  // Item 3 is taken out of index 2 and put at the front, and its data 103 goes with it.
  list->Move(2, 0);
  EXPECT_EQ(itemsOf(*list), (std::vector<std::uintptr_t>{3, 1, 2}));
  EXPECT_EQ(N(list->DataOf(0)), 103u);
  EXPECT_EQ(N(list->DataOf(2)), 102u);

  auto gen = list->Generation();
  // Exchanging an index with itself reports false and is no change.
  EXPECT_FALSE(list->Exchange(1, 1));
  EXPECT_EQ(list->Generation(), gen);
  EXPECT_TRUE(list->Exchange(0, 2));
  EXPECT_EQ(itemsOf(*list), (std::vector<std::uintptr_t>{2, 1, 3}));
  EXPECT_EQ(N(list->DataOf(0)), 102u);
  EXPECT_NE(list->Generation(), gen);

  // Trace: after this the list is [2, 2, 3] with data [102, 101, 103]; Release(2) leaves [2, 2];
  // the AddData and SetItem give [2, 2, 2] with data [102, 101, 102], so entries 0 and 2 match in
  // both item and data.
  list->SetItem(1, P(2));  // equal items with equal data: nothing to exchange
  list->Release(2);
  list->AddData(P(9), P(102));
  list->SetItem(2, P(2));
  gen = list->Generation();
  EXPECT_FALSE(list->Exchange(0, 2));
  EXPECT_EQ(list->Generation(), gen);

  list->SetItem(0, P(2));  // same item: no change
  EXPECT_EQ(list->Generation(), gen);
  list->SetItem(0, P(5));
  // One change moves the generation by exactly one.
  EXPECT_EQ(list->Generation(), gen + 1);

  EXPECT_EQ(list->IndexOf(P(5)), 0);
  // IndexOfData returns the first entry whose data matches; 102 is also at index 2.
  EXPECT_EQ(list->IndexOfData(P(102)), 0);
  EXPECT_EQ(list->IndexOfData(P(555)), -1);
  EXPECT_EQ(list->First(), P(5));
  EXPECT_EQ(list->Last(), P(2));
  TnxOwned<TnxList> empty(platform::create<TnxList>());
  // First and Last on an empty list give nullptr instead of raising.
  EXPECT_EQ(empty->First(), nullptr);
  EXPECT_EQ(empty->Last(), nullptr);
  EXPECT_EQ(empty->IndexOfData(nullptr), -1);
}

TEST(NxList, AddListCarriesDataOnlyBetweenDataListsThatDoNotOwnIt) {
  std::vector<int> freed;
  TnxOwned<TnxList> plain(platform::create<TnxList>(0, true));
  plain->AddData(P(1), P(11));
  plain->AddData(P(2), P(12));
  TnxOwned<TnxList> owning(platform::create<TnxList>(0, true, true));
  owning->AddData(P(3), new ListedItem(3, freed));

  TnxOwned<TnxList> target(platform::create<TnxList>(0, true));
  target->AddList(&*plain);
  // The items of an owning list are copied, but their data entries arrive as nil, so ListedItem 3
  // stays owned by owning alone.
  target->AddList(&*owning);
  EXPECT_EQ(itemsOf(*target), (std::vector<std::uintptr_t>{1, 2, 3}));
  EXPECT_EQ(N(target->DataOf(1)), 12u);
  EXPECT_EQ(target->DataOf(2), nullptr);  // owned data is never shared

  // A list added to itself doubles once instead of running forever.
  target->AddList(&*target);
  EXPECT_EQ(itemsOf(*target), (std::vector<std::uintptr_t>{1, 2, 3, 1, 2, 3}));
}

TEST(NxList, SortOrdersItemsWithTheirDataLikeAStableReference) {
  std::mt19937 rng(7);
  // Sizes 0 to 3 cover empty and tiny lists; 17 and 500 run the full sort.
  for (int n : {0, 1, 2, 3, 17, 500}) {
    TnxOwned<TnxList> list(platform::create<TnxList>(0, true));
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> ref;
    for (int i = 0; i < n; ++i) {
      const std::uintptr_t v = rng() % 40 + 1;  // many duplicates
      list->AddData(P(v), P(v * 1000));
      ref.emplace_back(v, v * 1000);
    }
    const auto gen = list->Generation();
    list->Sort([](void* a, void* b) { return N(a) < N(b) ? -1 : N(a) > N(b) ? 1 : 0; });
    // Each item's data is v * 1000, so equal items carry equal data and sorting the pairs gives
    // the single expected order.
    std::sort(ref.begin(), ref.end());
    ASSERT_EQ(list->Count(), n);
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(N(list->Items(i)), ref[i].first);
      EXPECT_EQ(N(list->DataOf(i)), ref[i].second);  // data moved along
    }
    // Sort counts as a change for two or more items even when they were already in order; zero or
    // one item leaves the generation alone.
    EXPECT_EQ(list->Generation() != gen, n > 1);
  }
}

TEST(NxList, QuickSortStaysInsideTheRangeWithAnInconsistentCompare) {
  std::vector<void*> items;
  for (int i = 0; i < 64; ++i) items.push_back(P(i + 1));
  std::mt19937 rng(3);
  // No data array and the inclusive range 0 to 63; comparisons that always say less, always say
  // greater or answer at random have no consistent order, so the test only requires that the 64
  // pointers remain.
  nxQuickSort(items.data(), nullptr, 0, 63, [](void*, void*) { return -1; });
  nxQuickSort(items.data(), nullptr, 0, 63, [](void*, void*) { return 1; });
  nxQuickSort(items.data(), nullptr, 0, 63, [&](void*, void*) { return static_cast<int>(rng() % 3) - 1; });
  std::sort(items.begin(), items.end());
  for (int i = 0; i < 64; ++i) EXPECT_EQ(N(items[i]), static_cast<std::uintptr_t>(i + 1));  // a permutation
  // A one-element range has nothing to sort and reports false.
  EXPECT_FALSE(nxQuickSort(items.data(), nullptr, 5, 5, [](void*, void*) { return 0; }));
}

TEST(NxSortedList, RefusesDuplicatesAndSortsOnResume) {
  TnxOwned<TnxSortedList> list(platform::create<TnxSortedList>());
  // Add returns where the item ends up: 5 at 0, then 3 at 0 pushing 5 to 1, then 1 at 0.
  EXPECT_EQ(list->Add(P(5)), 0);
  EXPECT_EQ(list->Add(P(3)), 0);
  EXPECT_EQ(list->Add(P(5)), 1);
  EXPECT_EQ(list->Add(P(1)), 0);
  EXPECT_EQ(list->Add(P(5)), 2);  // the existing 5
  EXPECT_EQ(itemsOf(*list), (std::vector<std::uintptr_t>{1, 3, 5}));

  // While sorting is suspended, Add appends at the end without sorting or checking for duplicates.
  list->SuspendSorting();
  list->Add(P(4));
  list->Add(P(2));
  std::int32_t index = -7;
  try {
    list->Find(P(3), index);
    ADD_FAILURE() << "Find while suspended did not raise";
  } catch (const EnxSortedListException& e) {
    EXPECT_EQ(e.Message(), u"DazavAV: Find is not supported while sorting is suspended. [no error code]");
    EXPECT_EQ(e.ErrorCode(), 0);
    EXPECT_EQ(e.className(), "EnxSortedListException");
  }
  EXPECT_THROW(list->IndexOf(P(3)), EnxSortedListException);
  // Suspensions nest, so one resume after two suspends leaves the list suspended.
  list->SuspendSorting();
  list->ResumeSorting();  // still suspended one level
  EXPECT_TRUE(list->SortingSuspended());
  // The last resume sorts the appended 4 and 2 into place.
  list->ResumeSorting();
  EXPECT_EQ(itemsOf(*list), (std::vector<std::uintptr_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(list->IndexOf(P(4)), 3);
  EXPECT_EQ(list->IndexOf(P(6)), -1);

  // An unmatched resume must not leave the list "more than unsuspended".
  list->ResumeSorting();
  list->SuspendSorting();
  EXPECT_TRUE(list->SortingSuspended());
  list->ResumeSorting();
}

TEST(NxSortedList, FindAnswersTheInsertionPoint) {
  TnxOwned<TnxSortedList> list(platform::create<TnxSortedList>());
  std::int32_t index = -1;
  // On an empty list Find reports no match and insertion point 0.
  EXPECT_FALSE(list->Find(P(3), index));
  EXPECT_EQ(index, 0);
  for (auto v : {10, 20, 30}) list->Add(P(v));
  struct Case {
    std::uintptr_t item;
    bool found;
    std::int32_t index;
  };
  // Found items give their index; missing ones give where they would be inserted, so 31, past the
  // end, gives 3.
  for (const Case& c : {Case{5, false, 0}, Case{10, true, 0}, Case{15, false, 1}, Case{30, true, 2}, Case{31, false, 3}}) {
    EXPECT_EQ(list->Find(P(c.item), index), c.found) << c.item;
    EXPECT_EQ(index, c.index) << c.item;
  }
}

TEST(NxSortedList, DuplicatesAppendedWhileSuspendedSurviveTheSort) {
  TnxOwned<TnxSortedList> list(platform::create<TnxSortedList>(0, true));
  list->AddData(P(2), P(20));
  list->SuspendSorting();
  list->AddData(P(2), P(21));
  list->AddData(P(1), P(10));
  // The resume sort keeps both 2 entries; only the first data entry is checked, not which data
  // each 2 keeps.
  list->ResumeSorting();
  EXPECT_EQ(itemsOf(*list), (std::vector<std::uintptr_t>{1, 2, 2}));
  EXPECT_EQ(N(list->DataOf(0)), 10u);
  // A later add of an equal item still adds nothing.
  list->AddData(P(2), P(22));
  EXPECT_EQ(list->Count(), 3);
}

TEST(NxSortedList, RefusedDuplicateLeavesItsDataWithTheCaller) {
  std::vector<int> freed;
  ListedItem mine(2, freed);
  {
    TnxOwned<TnxSortedList> list(platform::create<TnxSortedList>(0, true, true));
    list->AddData(P(1), new ListedItem(1, freed));
    // AddData returns the index of the existing equal item and keeps that entry's data, so the
    // list never owns &mine.
    EXPECT_EQ(list->AddData(P(1), &mine), 0);
    EXPECT_NE(list->DataOf(0), static_cast<void*>(&mine));
  }
  // mine is destroyed after this check, at the end of the test.
  EXPECT_EQ(freed, std::vector<int>{1});  // only the stored object was freed
}

// Orders by the data entry, descending: a descendant's Compare drives find,
// add and the resume sort.
class DescendingList : public TnxSortedList {
 public:
  std::int8_t Compare(void* a, void* b) override { return N(a) > N(b) ? -1 : N(a) < N(b) ? 1 : 0; }
};

TEST(NxSortedList, DescendantCompareDecidesTheOrder) {
  TnxOwned<DescendingList> list(platform::create<DescendingList>());
  // The second 9 is refused, and the remaining values are stored from largest to smallest.
  for (auto v : {3, 9, 1, 9, 4}) list->Add(P(v));
  EXPECT_EQ(itemsOf(*list), (std::vector<std::uintptr_t>{9, 4, 3, 1}));
  list->SuspendSorting();
  list->Add(P(7));
  list->Add(P(0));
  // The resume sort also goes through the overridden Compare.
  list->ResumeSorting();
  EXPECT_EQ(itemsOf(*list), (std::vector<std::uintptr_t>{9, 7, 4, 3, 1, 0}));
}

// Random operations on both lists against a reference after every step.
TEST(NxListModel, ListMatchesAVectorAfterEveryOperation) {
  std::mt19937 rng(12345);
  TnxOwned<TnxList> list(platform::create<TnxList>(0, true));
  std::vector<std::pair<std::uintptr_t, std::uintptr_t>> ref;
  // rnd(n) draws from 0 to n - 1.
  auto rnd = [&](int n) { return static_cast<std::int32_t>(rng() % static_cast<unsigned>(n)); };
  for (int step = 0; step < 4000; ++step) {
    const auto gen = list->Generation();
    const int n = static_cast<int>(ref.size());
    bool changes = true;
    switch (rnd(10)) {
      case 0:
      case 1: {
        // rnd(50) can give 0, a nil item, which a later Pack in case 8 removes.
        const std::uintptr_t v = static_cast<std::uintptr_t>(rnd(50));
        EXPECT_EQ(list->AddData(P(v), P(v + 1000)), n);
        ref.emplace_back(v, v + 1000);
        break;
      }
      case 2: {
        const auto at = rnd(n + 1);
        const std::uintptr_t v = static_cast<std::uintptr_t>(rnd(50));
        // An insert at n appends.
        list->InsertData(at, P(v), P(v + 2000));
        ref.insert(ref.begin() + at, {v, v + 2000});
        break;
      }
      case 3:
        if (n == 0) continue;
        {
          const auto at = rnd(n);
          list->Delete(at);
          ref.erase(ref.begin() + at);
        }
        break;
      case 4: {
        const std::uintptr_t v = static_cast<std::uintptr_t>(rnd(50));
        // Remove takes out the first equal item and returns its index, or returns -1 and changes
        // nothing.
        auto it = std::find_if(ref.begin(), ref.end(), [&](auto& e) { return e.first == v; });
        changes = it != ref.end();
        const auto expected = changes ? static_cast<std::int32_t>(it - ref.begin()) : -1;
        EXPECT_EQ(list->Remove(P(v)), expected);
        if (changes) ref.erase(it);
        break;
      }
      case 5:
        if (n == 0) continue;
        {
          const auto from = rnd(n), to = rnd(n);
          // Move counts as a change whenever the indexes differ, even when it swaps equal entries.
          list->Move(from, to);
          auto e = ref[from];
          ref.erase(ref.begin() + from);
          ref.insert(ref.begin() + to, e);
          changes = from != to;
        }
        break;
      case 6:
        if (n == 0) continue;
        {
          const auto a = rnd(n), b = rnd(n);
          // Exchange reports true and changes the generation only when the two entries differ in
          // item or data.
          changes = ref[a] != ref[b];
          EXPECT_EQ(list->Exchange(a, b), changes);
          std::swap(ref[a], ref[b]);
        }
        break;
      case 7: {
        // Counts up to n + 7; entries added by growing get a nil item and nil data, modelled as
        // {0, 0}.
        const auto count = rnd(n + 8);
        list->SetCount(count);
        changes = count != n;
        ref.resize(static_cast<std::size_t>(count), {0, 0});
        break;
      }
      case 8:
        list->Pack();
        // Pack removes every nil item and is no change when there is none.
        changes = std::any_of(ref.begin(), ref.end(), [](auto& e) { return e.first == 0; });
        std::erase_if(ref, [](auto& e) { return e.first == 0; });
        break;
      case 9:
        // Clear is drawn in about 1 of 20 case-9 steps, so the list usually keeps growing.
        if (rnd(20) == 0) {
          list->Clear();
          changes = n > 0;
          ref.clear();
        } else if (n > 0) {
          const auto at = rnd(n);
          // Release returns the data of the entry it removes.
          EXPECT_EQ(N(list->Release(at)), ref[at].second);
          ref.erase(ref.begin() + at);
        } else {
          continue;
        }
        break;
    }
    ASSERT_EQ(list->Count(), static_cast<std::int32_t>(ref.size())) << "step " << step;
    ASSERT_GE(list->Capacity(), list->Count());
    for (std::size_t i = 0; i < ref.size(); ++i) {
      ASSERT_EQ(N(list->Items(static_cast<std::int32_t>(i))), ref[i].first) << "step " << step;
      ASSERT_EQ(N(list->DataOf(static_cast<std::int32_t>(i))), ref[i].second) << "step " << step;
    }
    // The generation moves exactly when the model changed.
    EXPECT_EQ(list->Generation() != gen, changes) << "step " << step;
  }
}

TEST(NxListModel, SortedListMatchesAMultisetAfterEveryOperation) {
  std::mt19937 rng(999);
  TnxOwned<TnxSortedList> list(platform::create<TnxSortedList>());
  std::multiset<std::uintptr_t> ref;
  // Values appended while suspended may repeat each other or values already in ref, and all of
  // them survive the resume sort, which is why ref is a multiset.
  std::vector<std::uintptr_t> pending;  // appended while suspended, in order
  auto rnd = [&](int n) { return static_cast<std::uintptr_t>(rng() % static_cast<unsigned>(n)); };
  for (int step = 0; step < 4000; ++step) {
    const bool suspended = list->SortingSuspended();
    switch (rnd(8)) {
      case 0:
      case 1:
      case 2: {
        // Values run from 1 to 300, never nil.
        const std::uintptr_t v = rnd(300) + 1;
        const std::int32_t index = list->Add(P(v));
        if (suspended) {
          pending.push_back(v);
          // A suspended Add returns the index of the new last entry.
          EXPECT_EQ(index, list->Count() - 1);
        } else {
          // Unsuspended, an Add of a present value adds nothing.
          if (!ref.contains(v)) ref.insert(v);
          EXPECT_EQ(N(list->Items(index)), v);
        }
        break;
      }
      case 3:
      case 4:
        // Remove and Delete are modelled only while unsorted appends are absent.
        if (suspended || ref.empty()) continue;
        {
          const std::uintptr_t v = rnd(300) + 1;
          const bool present = ref.contains(v);
          EXPECT_EQ(list->Remove(P(v)) >= 0, present);
          if (present) ref.erase(ref.find(v));
        }
        break;
      case 5:
        if (suspended || ref.empty()) continue;
        {
          const auto at = static_cast<std::int32_t>(rnd(static_cast<int>(ref.size())));
          list->Delete(at);
          // Delete(at) on the sorted list removes the at-th smallest value, the same element as
          // the multiset's at-th.
          ref.erase(std::next(ref.begin(), at));
        }
        break;
      case 6:
        // Suspends on about one in four draws, so suspended runs stay short.
        if (suspended || rnd(4) != 0) continue;
        list->SuspendSorting();
        break;
      case 7:
        if (!suspended) continue;
        list->ResumeSorting();
        // After the resume, the pending values, duplicates included, join the sorted contents.
        ref.insert(pending.begin(), pending.end());
        pending.clear();
        break;
    }
    ASSERT_EQ(list->Count(), static_cast<std::int32_t>(ref.size() + pending.size())) << "step " << step;
    if (!list->SortingSuspended()) {
      std::int32_t i = 0;
      for (auto v : ref) ASSERT_EQ(N(list->Items(i++)), v) << "step " << step;
      // With duplicates, Find may land on any of the equal positions, so only the item found there
      // is compared.
      for (auto v : ref) {
        std::int32_t at;
        ASSERT_TRUE(list->Find(P(v), at));
        ASSERT_EQ(N(list->Items(at)), v);
      }
    } else {
      // While suspended, the first ref.size() entries stay sorted and the pending values follow in
      // the order they were added.
      for (std::size_t k = 0; k < pending.size(); ++k)
        ASSERT_EQ(N(list->Items(static_cast<std::int32_t>(ref.size() + k))), pending[k]);
    }
  }
}

TEST(NxListSync, ConcurrentWritersAndReadersLoseNothing) {
  nxtest::Watchdog watchdog;
  // Kind 0 wraps the list in a padlock, kind 1 in a portal.
  for (int kind = 0; kind < 2; ++kind) {
    TnxList* inner = platform::create<TnxList>();
    TnxOwned<TnxListSyncAccess> shared(kind == 0 ? static_cast<TnxListSyncAccess*>(platform::create<TnxListPadlock>(inner))
                                              : platform::create<TnxListPortal>(inner));
    constexpr int kThreads = 4, kPerThread = 5000;
    std::atomic<bool> bad{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kPerThread; ++i) {
          // Thread t uses t * 5000 + 1 through t * 5000 + 5000, so values never repeat across
          // threads and are never 0.
          const auto v = static_cast<std::uintptr_t>(t * kPerThread + i + 1);
          shared->Add(P(v));
          // Every third value is removed right after it is added; no other thread holds it, so the
          // Remove must succeed.
          if (i % 3 == 0 && !shared->Remove(P(v))) bad = true;
          if (i % 100 == 0) {
            // The guard gives read access for its scope; a reader must never see a nil item in a
            // list that only ever holds nonzero values.
            TnxListSyncAccess::ReadGuard list(*shared);
            for (std::int32_t k = 0; k < list->Count(); ++k)
              if (!list->Items(k)) bad = true;
          }
        }
      });
    }
    for (auto& th : threads) th.join();
    EXPECT_FALSE(bad);
    std::vector<std::uintptr_t> items;
    {
      TnxListSyncAccess::ReadGuard list(*shared);
      items = itemsOf(*list);
    }
    std::vector<std::uintptr_t> expected;
    for (int t = 0; t < kThreads; ++t)
      for (int i = 0; i < kPerThread; ++i)
        if (i % 3 != 0) expected.push_back(static_cast<std::uintptr_t>(t * kPerThread + i + 1));
    std::sort(items.begin(), items.end());
    EXPECT_EQ(items, expected) << "kind " << kind;
    EXPECT_EQ(shared->Count(), static_cast<std::int32_t>(expected.size()));
  }
}

// Two readers of a portal are inside at the same time while a writer waits
// for both; a padlock lets the second reader in only after the first left.
TEST(NxListSync, PortalReadersShareThePadlockDoesNot) {
  nxtest::Watchdog watchdog;
  using Clock = std::chrono::steady_clock;
  for (int kind = 0; kind < 2; ++kind) {
    const bool portal = kind == 0;
    TnxList* inner = platform::create<TnxList>();
    TnxOwned<TnxListSyncAccess> shared(portal ? static_cast<TnxListSyncAccess*>(platform::create<TnxListPortal>(inner))
                                           : platform::create<TnxListPadlock>(inner));
    std::atomic<int> inside{0}, maxInside{0};
    std::atomic<bool> leave{false}, written{false};
    auto reader = [&] {
      TnxListSyncAccess::ReadGuard list(*shared);
      const int now = ++inside;
      int prev = maxInside;
      // Raises maxInside to now unless another reader has already stored a value at least as high.
      while (now > prev && !maxInside.compare_exchange_weak(prev, now)) {
      }
      // The portal case leaves once the test says so; the padlock case after
      // a short while (the other reader cannot get in meanwhile).
      const auto until = Clock::now() + std::chrono::milliseconds(portal ? 5000 : 100);
      while (!leave && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      --inside;
    };
    std::thread r1(reader), r2(reader);
    std::thread writer;
    if (portal) {
      const auto until = Clock::now() + std::chrono::seconds(5);
      while (inside < 2 && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      EXPECT_EQ(inside, 2) << "second reader kept out";
      // The writer's Add has to wait until both read guards are gone.
      writer = std::thread([&] {
        shared->Add(P(1));
        written = true;
      });
      // 30 ms gives the writer time to get in if the readers did not hold it out.
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      EXPECT_FALSE(written) << "writer got in beside readers";
      // Lets the portal readers leave, after which the writer's Add goes through.
      leave = true;
    }
    r1.join();
    r2.join();
    if (writer.joinable()) writer.join();
    // Each padlock reader stays 100 ms, so an overlap would show as 2.
    EXPECT_EQ(maxInside, portal ? 2 : 1) << "kind " << kind;
    if (portal) {
      EXPECT_TRUE(written);
    }
  }
}

TEST(NxListSync, WrappersAddingEachOtherFromTwoThreadsDoNotDeadlock) {
  nxtest::Watchdog watchdog;
  // a has a data array, b does not.
  TnxOwned<TnxListPadlock> a(platform::create<TnxListPadlock>(platform::create<TnxList>(0, true)));
  TnxOwned<TnxListPadlock> b(platform::create<TnxListPadlock>(platform::create<TnxList>()));
  a->AddData(P(1), P(10));
  b->Add(P(2));
  std::thread t1([&] {
    for (int i = 0; i < 200; ++i) {
      // t1 adds b into a while t2 adds a into b, so each call involves both wrappers, taken in
      // opposite order by the two threads.
      a->AddList(&*b);
      a->Clear();
      a->AddData(P(1), P(10));
    }
  });
  std::thread t2([&] {
    for (int i = 0; i < 200; ++i) {
      b->AddList(&*a);
      b->Clear();
      b->Add(P(2));
    }
  });
  t1.join();
  t2.join();
  // After its loop a holds one item 1 with data 10, so adding a to itself gives two entries.
  a->AddList(&*a);
  EXPECT_EQ(a->Count(), 2);
  // b ends its loop as [2], then a's two entries are appended.
  b->AddList(&*a);
  TnxListSyncAccess::ReadGuard list(*b);
  EXPECT_EQ(itemsOf(*list), (std::vector<std::uintptr_t>{2, 1, 1}));
  EXPECT_TRUE(a->Remove(P(1)));
  // After the first 1 is removed, Release takes out the second and returns its data 10, carried
  // over by the self-add because a does not own its data.
  EXPECT_EQ(a->Release(P(1)), P(10));
  EXPECT_FALSE(a->Remove(P(1)));
}

TEST(NxFastStringList, ComparesOrdinallyOrWithAsciiFolding) {
  TnxFastStringList cs(platform::Duplicates::accept);
  cs.setCaseSensitive(true);
  // Ordinal order is by code unit: 'B' (0x42) before 'a' (0x61) before 'b' (0x62); text ends every
  // line with CRLF.
  for (auto s : {u"b", u"a", u"B"}) cs.add(s);
  EXPECT_EQ(cs.text(), u"B\r\na\r\nb\r\n");

  TnxFastStringListIC ic(platform::Duplicates::ignore);
  EXPECT_EQ(ic.add(u"a"), 0);
  // add returns the index of the existing equal string.
  EXPECT_EQ(ic.add(u"A"), 0);  // equal: ignored
  EXPECT_EQ(ic.count(), 1);
  // Only a..z fold: U+00E4 and U+00C4 stay different, '_' sorts after letters.
  ic.add(u"\u00e4");
  ic.add(u"\u00c4");
  ic.add(u"_");
  // '_' is 0x5F; with a..z compared as A..Z (0x41 to 0x5A), 'a' sorts before it, while U+00C4 and
  // U+00E4 are not folded and compare by value.
  EXPECT_EQ(ic.text(), u"a\r\n_\r\n\u00c4\r\n\u00e4\r\n");

  TnxFastStringListCS always;
  EXPECT_TRUE(always.caseSensitive());
  always.setCaseSensitive(false);  // the class compares ordinally regardless
  EXPECT_NE(always.compareStrings(u"a", u"A"), 0);
}

TEST(NxFastStringList, DuplicatesRules) {
  TnxFastStringListIC error(platform::Duplicates::error);
  error.add(u"Name");
  // Under Duplicates::error an equal string raises, and the list keeps its one entry.
  EXPECT_THROW(error.add(u"NAME"), platform::StringListError);
  EXPECT_EQ(error.count(), 1);

  TnxFastStringListIC accept(platform::Duplicates::accept);
  accept.add(u"x");
  accept.add(u"X");
  EXPECT_EQ(accept.count(), 2);
  int index;
  // With duplicates accepted, find still matches either case.
  EXPECT_TRUE(accept.find(u"X", index));
  EXPECT_EQ(accept.indexOf(u"y"), -1);
}

TEST(NxFastStringList, ClearFreesObjectsOnlyWhenAsked) {
  std::vector<int> freed;
  ListedItem keep(9, freed);
  TnxFastStringList list;
  list.addObject(u"one", new ListedItem(1, freed));
  list.addObject(u"two", nullptr);
  list.addObject(u"three", new ListedItem(3, freed));
  // Clear(true) frees each non-nil object in list order and skips the nullptr entry.
  list.Clear(true);
  EXPECT_EQ(freed, (std::vector<int>{1, 3}));
  EXPECT_EQ(list.count(), 0);
  list.addObject(u"k", &keep);
  // Clear(false) leaves keep alone; keep is destroyed only at the end of the test.
  list.Clear(false);
  EXPECT_EQ(freed, (std::vector<int>{1, 3}));
}

// Keys n, n + 1000, n + 2000 ... share the whole hash, so only the key
// comparison tells them apart.
struct StampedTestHash {
  std::uint64_t operator()(int aKey) const noexcept { return static_cast<std::uint64_t>(aKey % 1000); }
};
using StampedTestTable = TnxStampedHashTable<int, int, StampedTestHash, std::equal_to<int>>;

TEST(NxStampedHashTable, KeepsFindsAndEmptiesAsCasesSay) {
  // A step marker only; no case puts the key -1.
  constexpr int kClear = -1;  // a step key: Clear instead of Put
  struct Case {
    const char* name;
    std::size_t first, max;
    std::vector<std::pair<int, int>> steps;  // key, value
    std::vector<std::pair<int, int>> kept;
    std::vector<int> gone;
  };
  std::vector<std::pair<int, int>> twenty;
  for (int k = 1; k <= 20; ++k) twenty.emplace_back(k, k * 10);
  const Case cases[] = {
      // 4 -> 8 -> 16 -> 32 -> 64 slots; every move keeps every entry.
      {"growth keeps entries", 4, 64, twenty, twenty, {21, 0}},
      {"a second put replaces", 4, 64, {{5, 1}, {6, 2}, {5, 3}}, {{5, 3}, {6, 2}}, {7}},
      {"clear empties in one step", 4, 64, {{1, 1}, {2, 2}, {3, 3}, {kClear, 0}}, {}, {1, 2, 3}},
      {"after a clear puts count again", 4, 64, {{1, 1}, {2, 2}, {kClear, 0}, {2, 7}}, {{2, 7}}, {1}},
      // Half of 8 slots in use: the fifth put empties instead of growing.
      {"the cap empties", 4, 8, {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}}, {{5, 5}}, {1, 2, 3, 4}},
      {"colliding keys stay apart", 4, 64, {{7, 1}, {1007, 2}, {2007, 3}, {15, 4}, {1007, 5}},
       {{7, 1}, {1007, 5}, {2007, 3}, {15, 4}}, {3007, 8}},
      {"collisions survive growth", 2, 64, {{3, 1}, {1003, 2}, {2003, 3}, {3003, 4}, {4003, 5}},
       {{3, 1}, {1003, 2}, {2003, 3}, {3003, 4}, {4003, 5}}, {5003}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StampedTestTable table(c.first, c.max);
    for (const auto& [key, value] : c.steps) {
      if (key == kClear)
        table.Clear();
      else
        table.Put(key, value);
    }
    EXPECT_EQ(table.Size(), c.kept.size());
    for (const auto& [key, value] : c.kept) {
      // std::as_const selects the const Find; the check of gone keys uses the non-const one.
      const int* found = std::as_const(table).Find(key);
      EXPECT_EQ(found ? *found : -1, value) << key;
    }
    for (const int key : c.gone) EXPECT_EQ(table.Find(key), nullptr) << key;
    // After every case at most half the slots are in use.
    EXPECT_LE(table.Size() * 2, table.SlotCount());
  }
}

}  // namespace
