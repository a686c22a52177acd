/*
 * Tests a table that hands out integer handles for object pointers, each tagged with a kind
 * pointer, and gives the object back only for a live handle of the same kind. The expectations
 * show the handle layout: the slot index is in the low bits (masked with kMaxSlots), and a
 * generation field starting at bit kIndexBits tells one use of a slot from the next. Removing a
 * handle kills it even when its slot and address are reused, and a slot is retired rather than
 * reused once its generation runs out. Two threaded tests check Add, Lookup and Remove under
 * contention, and check that LookupAndTake never hands out an object an owner is freeing.
 */
#include "nxllHandleTable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "plErrors.h"
#include "nxTestWatchdog.h"

namespace {

// Both kinds hold the same value, but they are separate objects with different addresses, and only
// those addresses are passed to the table, which must tell them apart.
constexpr char kKindA = 0;
constexpr char kKindB = 0;

TEST(NxHandleTable, StaleHandleNeverReachesTheObjectInTheReusedSlot) {
  TnxHandleTable t;
  int first = 1, second = 2;
  const TnxHandle h1 = t.Add(&first, &kKindA);
  ASSERT_NE(h1, 0u);
  EXPECT_EQ(t.Lookup(h1, &kKindA), &first);
  EXPECT_TRUE(t.Remove(h1, &kKindA));

  // Same slot, same address even: the old handle must stay dead.
  const TnxHandle h2 = t.Add(&first, &kKindA);
  EXPECT_NE(h2, h1);
  // Masking with kMaxSlots keeps only the slot index, so h2 reuses h1's slot and differs only in
  // its generation bits.
  EXPECT_EQ(h2 & TnxHandleTable::kMaxSlots, h1 & TnxHandleTable::kMaxSlots);
  EXPECT_EQ(t.Lookup(h1, &kKindA), nullptr);
  EXPECT_FALSE(t.Remove(h1, &kKindA));
  EXPECT_EQ(t.Lookup(h2, &kKindA), &first);

  // The slot of h2 is still in use, so this object gets another slot and the table then holds two
  // entries.
  const TnxHandle h3 = t.Add(&second, &kKindA);
  EXPECT_EQ(t.Lookup(h3, &kKindA), &second);
  EXPECT_EQ(t.Count(), 2u);
}

TEST(NxHandleTable, RefusesForeignKindsZeroAndForgedHandles) {
  TnxHandleTable t;
  int x = 0;
  const TnxHandle h = t.Add(&x, &kKindA);
  EXPECT_EQ(t.Lookup(h, &kKindB), nullptr);
  EXPECT_FALSE(t.Remove(h, &kKindB));
  EXPECT_EQ(t.Lookup(0, &kKindA), nullptr);
  // Adding one changes only the index bits, pointing at the next slot, which has never been
  // filled.
  EXPECT_EQ(t.Lookup(h + 1, &kKindA), nullptr);  // slot never used
  // Flipping bit kIndexBits keeps the slot index but changes the generation, which the slot's
  // stored generation must match.
  EXPECT_EQ(t.Lookup(h ^ (1u << TnxHandleTable::kIndexBits), &kKindA), nullptr);  // other generation
  EXPECT_EQ(t.Lookup(0xFFFFFFFFu, &kKindA), nullptr);
  EXPECT_EQ(t.Lookup(h, &kKindA), &x);
}

TEST(NxHandleTable, SlotRetiresInsteadOfWrappingItsGeneration) {
  TnxHandleTable t;
  int x = 0;
  std::set<TnxHandle> seen;
  const TnxHandle firstHandle = t.Add(&x, &kKindA);
  TnxHandle h = firstHandle;
  // kMaxGeneration + 2 remove-and-add cycles run this slot past its last generation; the set
  // proves no handle value is issued twice on the way.
  for (std::uint32_t i = 0; i < TnxHandleTable::kMaxGeneration + 2; ++i) {
    ASSERT_TRUE(seen.insert(h).second) << "handle issued twice: " << h;
    ASSERT_TRUE(t.Remove(h, &kKindA));
    h = t.Add(&x, &kKindA);
  }
  EXPECT_EQ(t.Lookup(firstHandle, &kKindA), nullptr);
  // Once the slot's generations are used up, the next Add lands in another slot instead of
  // wrapping back to an old handle.
  EXPECT_NE(h & TnxHandleTable::kMaxSlots, firstHandle & TnxHandleTable::kMaxSlots);
}

TEST(NxHandleTable, ConcurrentAddLookupRemove) {
  nxtest::Watchdog watchdog;
  TnxHandleTable t;
  std::atomic<bool> wrong{false};
  std::vector<std::thread> threads;
  // Four threads each add, look up and remove their own 64 objects for 200 rounds; a handle that
  // reached another thread's object, or outlived its Remove, sets the flag.
  for (int n = 0; n < 4; ++n) {
    threads.emplace_back([&] {
      std::vector<int> objects(64);
      for (int round = 0; round < 200; ++round) {
        std::vector<TnxHandle> handles;
        for (int& o : objects) handles.push_back(t.Add(&o, &kKindA));
        for (std::size_t i = 0; i < handles.size(); ++i)
          if (t.Lookup(handles[i], &kKindA) != &objects[i]) wrong = true;
        for (TnxHandle hd : handles)
          if (!t.Remove(hd, &kKindA) || t.Lookup(hd, &kKindA)) wrong = true;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(wrong);
  // Every handle was removed, so nothing may remain counted.
  EXPECT_EQ(t.Count(), 0u);
}

}  // namespace

namespace {

// An object counted by its users; its owner frees it once the handle is gone
// and the last user has left.
struct CountedEntry {
  // Raised by each user inside LookupAndTake's callback and lowered once it is done; the owner
  // frees the object only after it drops back to zero.
  std::atomic<int> users{0};
  int payload = 42;
};

TEST(NxHandleTable, LookupAndTakeNeverHandsOutAnObjectBeingFreed) {
  nxtest::Watchdog watchdog;
  static const char kKind = 0;
  TnxHandleTable table;
  constexpr int kObjects = 256;
  std::vector<CountedEntry*> objects;
  std::vector<TnxHandle> handles;
  for (int i = 0; i < kObjects; ++i) {
    objects.push_back(new CountedEntry);
    handles.push_back(table.Add(objects.back(), &kKind));
  }
  std::atomic<int> removed{0};
  // Threads 0 and 1 are owners that remove and free; threads 2 to 5 are users that keep taking
  // handles until every object is gone.
  nxtest::runThreads(6, [&](int aThread) {
    if (aThread < 2) {  // owners: remove the handle, wait for the users, free
      // fetch_add gives each index to exactly one owner; the loop variable is set in the condition
      // before first use.
      for (int i; (i = removed.fetch_add(1)) < kObjects;) {
        ASSERT_TRUE(table.Remove(handles[static_cast<std::size_t>(i)], &kKind));
        CountedEntry* object = objects[static_cast<std::size_t>(i)];
        while (object->users.load() != 0) std::this_thread::yield();
        delete object;
      }
      return;
    }
    // Each owner makes one final fetch_add that fails, so with two owners the counter ends at
    // kObjects + 2, and users stop only after both owners have left their loops.
    for (int n = 0; removed.load() < kObjects + 2; ++n) {
      CountedEntry* taken = nullptr;
      // Stride 13 with a per-thread offset spreads the users over the objects, including ones
      // being removed and freed.
      const TnxHandle h = handles[static_cast<std::size_t>((n * 13 + aThread) % kObjects)];
      // The user count is raised inside the callback, not after LookupAndTake returns; the test
      // expects that once Remove has returned, no callback runs for that handle, so the owner's
      // wait cannot miss a user.
      if (!table.LookupAndTake(h, &kKind, [&](void* aObject) {
            taken = static_cast<CountedEntry*>(aObject);
            ++taken->users;
            return true;
          }))
        continue;
      EXPECT_EQ(taken->payload, 42);  // freed memory would show under the sanitizer
      --taken->users;
    }
  });
  EXPECT_EQ(table.Count(), 0u);
  const TnxHandle stale = handles[0];
  // After every Remove, a stale handle yields false and the callback is never run.
  EXPECT_FALSE(table.LookupAndTake(stale, &kKind, [](void*) { return true; }));
}

}  // namespace
