// Searches, stale paths, record numbers, bookmarks and damaged nodes of the
// static-key B*-tree; key maintenance of the indices engine with its undo.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <shared_mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "nxTestWatchdog.h"
#include "nxseIndexTestSupport.h"

namespace nxtest {
namespace {

class IndexPathTest : public IndexTest {
 protected:
  // Builds the key for index aIndex from aID and aName and inserts it with cache RefNr 0 and no
  // path. EXPECT rather than ASSERT reports a refused insert with its ID and lets the test go on.
  // It returns aRefNr, so callers such as the walk test's add can record it in their model in one
  // step.
  TnxRefNr insert(TnxBaseTransaction* aTrans, std::int32_t aIndex, std::int32_t aID, std::optional<std::string> aName,
                  TnxRefNr aRefNr) {
    const std::vector<std::uint8_t> k = key(aIndex, aID, aName);
    EXPECT_TRUE(engine(aIndex)->InsertKey(aTrans, k.data(), aRefNr, 0, nullptr)) << aID;
    return aRefNr;
  }
  // GetKeyCount's result is ignored. The answer is whatever it wrote into n, which is 0 if it
  // wrote nothing.
  std::uint32_t keyCount(TnxBaseTransaction* aTrans, std::int32_t aIndex) {
    std::uint32_t n = 0;
    engine(aIndex)->GetKeyCount(aTrans, n);
    return n;
  }
  // The RefNrs of index aIndex in key order.
  std::vector<TnxRefNr> walk(TnxBaseTransaction* aTrans, std::int32_t aIndex) {
    std::vector<TnxRefNr> refs;
    // A fresh path has no position yet, so the first NextKey lands on the index's first key. The
    // key-filter test below shows this: a first step answers RefNr 1.
    TnxOwned<TnxStaticKeyBstarTreeIndexPath> p = newPath(aIndex);
    // step() is tested before each NextKey, so the loop stops once the bound says so, even if
    // NextKey never answers false.
    nxtest::StepBound step;
    while (step() && engine(aIndex)->NextKey(aTrans, p.get(), nullptr)) refs.push_back(p->RefNr);
    return refs;
  }
};

// ---- FindKey ---------------------------------------------------------------------------------

TEST_F(IndexPathTest, FindKeyEveryAction) {
  // idAll allows duplicate keys; the test needs three entries with ID 20. idNone, used elsewhere,
  // makes an index unique, as the IndicesEngineTest setup comment shows.
  createIndexed({{u"ID", idAll, {0}}});
  TnxOwned<TestTransaction> trans(newTransaction());
  TnxStaticKeyBstarTreeIndexEngine* e = engine();
  TnxOwned<TnxStaticKeyBstarTreeIndexPath> path = newPath();
  // Empty index: equality fails and leaves the path alone.
  struct EmptyCase {
    TnxSearchKeyAction action;
    bool result;
    TnxIndexPathPosition position;
  };
  const std::vector<std::uint8_t> k20 = key(0, 20, std::nullopt);
  // On an empty index the three equality actions fail and leave the path unpositioned. The greater
  // actions succeed at Eof and the smaller ones at Bof.
  for (const EmptyCase c : {EmptyCase{skaEqualFirst, false, ippUnknown}, {skaEqualLast, false, ippUnknown},
                            {skaAnyEqual, false, ippUnknown}, {skaGreaterEqual, true, ippEof},
                            {skaGreater, true, ippEof}, {skaAnyGreaterEqual, true, ippEof},
                            {skaAnyGreater, true, ippEof}, {skaSmallerEqual, true, ippBof},
                            {skaSmaller, true, ippBof}, {skaAnySmallerEqual, true, ippBof},
                            {skaAnySmaller, true, ippBof}}) {
    // Each case starts from a cleared path, so no earlier position can mask what FindKey sets.
    path->Clear();
    EXPECT_EQ(e->FindKey(trans.get(), k20.data(), 0, 0, 0, path.get(), c.action, nullptr), c.result) << c.action;
    EXPECT_EQ(path->Position, c.position) << c.action;
  }
  // 10 (RefNr 1), 20 three times (2, 3, 4), 30 (5).
  insert(trans.get(), 0, 20, std::nullopt, 3);
  // The keys go in out of order, and the duplicates of 20 go in as RefNr 3, 2, 4. The cases below
  // then check that the tree orders the keys and orders duplicates by RefNr: EqualFirst finds 2
  // and EqualLast finds 4.
  insert(trans.get(), 0, 30, std::nullopt, 5);
  insert(trans.get(), 0, 20, std::nullopt, 2);
  insert(trans.get(), 0, 10, std::nullopt, 1);
  insert(trans.get(), 0, 20, std::nullopt, 4);
  struct Case {
    std::int32_t id;
    TnxSearchKeyAction action;
    bool result;
    TnxIndexPathPosition position;
    // A case with refNr 0 only checks that an on-key result lies among RefNrs 2 to 4.
    TnxRefNr refNr;  // 0: any of the three duplicates
  };
  // A worked example for the absent key 25: the equality actions fail and leave the path
  // OnCrackBefore the entry of 30 (RefNr 5). Greater actions land on 30, and smaller ones on the
  // last 20 (RefNr 4). For 40, past every key, EqualFirst reports OnCrackAfter beside RefNr 5, and
  // Greater actions end at Eof. For 5, Smaller ends at Bof.
  const Case cases[] = {
      {20, skaEqualFirst, true, ippOnKey, 2},      {20, skaEqualLast, true, ippOnKey, 4},
      {20, skaAnyEqual, true, ippOnKey, 0},        {20, skaGreaterEqual, true, ippOnKey, 2},
      {20, skaGreater, true, ippOnKey, 5},         {20, skaSmallerEqual, true, ippOnKey, 4},
      {20, skaSmaller, true, ippOnKey, 1},         {20, skaAnyGreaterEqual, true, ippOnKey, 0},
      {20, skaAnyGreater, true, ippOnKey, 5},      {20, skaAnySmallerEqual, true, ippOnKey, 0},
      {20, skaAnySmaller, true, ippOnKey, 1},      {25, skaEqualFirst, false, ippOnCrackBefore, 5},
      {25, skaEqualLast, false, ippOnCrackBefore, 5}, {25, skaAnyEqual, false, ippOnCrackBefore, 5},
      {25, skaGreaterEqual, true, ippOnKey, 5},    {25, skaGreater, true, ippOnKey, 5},
      {25, skaSmallerEqual, true, ippOnKey, 4},    {25, skaSmaller, true, ippOnKey, 4},
      {25, skaAnyGreater, true, ippOnKey, 5},      {25, skaAnySmaller, true, ippOnKey, 4},
      {25, skaAnyGreaterEqual, true, ippOnKey, 5}, {25, skaAnySmallerEqual, true, ippOnKey, 4},
      {40, skaGreaterEqual, false, ippEof, 0},     {40, skaGreater, false, ippEof, 0},
      {40, skaEqualFirst, false, ippOnCrackAfter, 5}, {5, skaSmaller, false, ippBof, 0},
      {5, skaGreaterEqual, true, ippOnKey, 1},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> k = key(0, c.id, std::nullopt);
    const bool found = e->FindKey(trans.get(), k.data(), 0, 0, 0, path.get(), c.action, nullptr);
    EXPECT_EQ(found, c.result) << c.id << " action " << c.action;
    EXPECT_EQ(path->Position, c.position) << c.id << " action " << c.action;
    // Only a nonzero refNr pins one exact entry. For the Any actions, any of the three duplicates
    // is right.
    if (c.refNr) {
      EXPECT_EQ(path->RefNr, c.refNr) << c.id << " action " << c.action;
    } else if (c.position == ippOnKey) {
      EXPECT_TRUE(path->RefNr >= 2 && path->RefNr <= 4) << c.id << " action " << c.action;
    }
  }
  trans->Commit();
}

// A key filter whose time-out check answers True stops a step on a
// rejected entry.
TEST_F(IndexPathTest, KeyFilterTimeOutStopsOnRejectedEntry) {
  // A unique index on ID is enough here; the filter decides everything.
  createIndexed({{u"ID", idNone, {0}}});
  TnxOwned<TestTransaction> trans(newTransaction());
  // IDs 1 to 5 with RefNr equal to their ID.
  for (std::int32_t id = 1; id <= 5; ++id) insert(trans.get(), 0, id, std::nullopt, id);
  // The callback answers false for every key, so the filter rejects all five entries.
  TnxCallbackFilterDescriptor descriptor(nullptr, [](void*, const void*) { return false; });
  TnxOwned<TnxCallbackFilterEngine> filter(platform::create<TnxCallbackFilterEngine>(&descriptor, TnxIntfPtr<InxFieldsSource>()));
  filter->SetActive(true);
  TnxOwned<TnxStaticKeyBstarTreeIndexPath> path = newPath();
  // Without a time-out check the step passes all five rejected entries, answers false and leaves
  // the path at Eof.
  EXPECT_FALSE(engine()->NextKey(trans.get(), path.get(), filter.get()));
  EXPECT_TRUE(path->IsEof());
  TnxResult result = 0;
  // The time-out check writes its result through kfResult, so the test can see that the check ran
  // and what it reported.
  filter->kfResult = &result;
  // The check stores 15461 and answers true. The next step then stops on the first rejected entry
  // (RefNr 1), answers true, and the stored value reaches result.
  filter->kfCheckTimeOut = {[](void*, TnxResult& aResult) {
                              aResult = 15461;
                              return true;
                            },
                            nullptr};
  // The path is back at the start, so the step meets RefNr 1 first.
  path->Clear();
  EXPECT_TRUE(engine()->NextKey(trans.get(), path.get(), filter.get()));
  EXPECT_EQ(path->RefNr, 1);
  EXPECT_EQ(result, 15461);
  trans->Commit();
}

// A key filter that rejects the equal keys a search lands on moves the path
// to a greater key: no equal-key action may then report that entry.
TEST_F(IndexPathTest, KeyFilterRejectingTheEqualRunLeavesNoEqualMatch) {
  createIndexed({{u"ID", idAll, {0}}});
  TnxStaticKeyBstarTreeIndexEngine* e = engine();
  TnxOwned<TestTransaction> trans(newTransaction());
  // 10 (RefNr 1), 20 three times (2, 3, 4), 30 (5): the run of 20 starts
  // past the leaf's first slot.
  insert(trans.get(), 0, 10, std::nullopt, 1);
  for (TnxRefNr r = 2; r <= 4; ++r) insert(trans.get(), 0, 20, std::nullopt, r);
  insert(trans.get(), 0, 30, std::nullopt, 5);
  // The filter callback takes no captures, so the key engine reaches it through the descriptor's
  // cookie pointer.
  struct FilterCookie {
    TnxBaseKeyEngine* keys;
  } cookie{e->bieKeyEngine.get()};
  TnxCallbackFilterDescriptor descriptor(&cookie, [](void* aCookie, const void* aKey) {
    // Accepts a key unless KeyAsVariant(aKey, -1) gives 20. That drops exactly the run of three
    // duplicates.
    return static_cast<FilterCookie*>(aCookie)->keys->KeyAsVariant(aKey, -1).toInt64() != 20;
  });
  TnxOwned<TnxCallbackFilterEngine> not20(
      platform::create<TnxCallbackFilterEngine>(&descriptor, TnxIntfPtr<InxFieldsSource>()));
  not20->SetActive(true);
  struct Case {
    std::int32_t id;
    TnxSearchKeyAction action;
    bool filtered;
    bool result;
    TnxIndexPathPosition position;
    TnxRefNr refNr;  // 0: not checked
  };
  // Unfiltered, EqualFirst finds RefNr 2. With the filter, the equal actions fail, before or after
  // the rejected run, while GreaterEqual goes on to 30 (RefNr 5). Keys 10 and 30 pass the filter
  // and are found as usual.
  const Case cases[] = {
      {20, skaEqualFirst, false, true, ippOnKey, 2},   {20, skaEqualFirst, true, false, ippOnCrackBefore, 0},
      {20, skaGreaterEqual, true, true, ippOnKey, 5},  {20, skaEqualLast, true, false, ippOnCrackAfter, 0},
      {10, skaEqualFirst, true, true, ippOnKey, 1},    {30, skaEqualFirst, true, true, ippOnKey, 5},
  };
  for (const Case& c : cases) {
    // A new path for each case, so one case's position cannot affect the next search.
    TnxOwned<TnxStaticKeyBstarTreeIndexPath> p = newPath();
    const std::vector<std::uint8_t> k = key(0, c.id, std::nullopt);
    const std::string what = std::to_string(c.id) + " action " + std::to_string(c.action) +
                             (c.filtered ? " filtered" : "");
    EXPECT_EQ(e->FindKey(trans.get(), k.data(), 0, 0, 0, p.get(), c.action, c.filtered ? not20.get() : nullptr),
              c.result)
        << what;
    EXPECT_EQ(p->Position, c.position) << what;
    if (c.refNr) {
      EXPECT_EQ(p->RefNr, c.refNr) << what;
    }
  }
  trans->Commit();
}

// ---- Stale paths -----------------------------------------------------------------------------

TEST_F(IndexPathTest, StalePathsContinueAfterOtherTransactions) {
  // A unique index whose key is the name followed by the ID. With the name always "n", the order
  // follows the ID.
  createIndexed({{u"Both", idNone, {1, 0}}});
  TnxStaticKeyBstarTreeIndexEngine* e = engine();
  // cap is a leaf's key capacity. The tests size their insert batches from it so that they surely
  // fill or split leaves.
  const std::int32_t cap = e->ieMaxLeafNodeKeyCount;
  {
    TnxOwned<TestTransaction> t(newTransaction());
    // 3*cap+1 keys with IDs 0, 100, 200, and so on, each with RefNr ID+1. That is more than three
    // full leaves, and the gaps of 100 leave room for keys between neighbours.
    for (std::int32_t k = 0; k <= 3 * cap; ++k) insert(t.get(), 0, k * 100, "n", k * 100 + 1);
    t->Commit();
  }
  // x lies well inside the tree. Its key has the ID 100*cap and RefNr 100*cap+1.
  const std::int32_t x = 100 * cap;
  TnxOwned<TnxStaticKeyBstarTreeIndexPath> path = newPath();
  {
    TnxOwned<TestTransaction> t(newTransaction());
    const std::vector<std::uint8_t> k = key(0, x, "n");
    // The path is positioned in a transaction that ends right after. The steps below use the same
    // path from later transactions.
    ASSERT_TRUE(e->FindKey(t.get(), k.data(), 0, 0, 0, path.get(), skaEqualFirst, nullptr));
    t->Commit();
  }
  // Another transaction inserts into the path's leaf: repaired in place.
  {
    TnxOwned<TestTransaction> t(newTransaction());
    // x+50 falls between x and x+100, so it lands in the path's leaf just after the path's entry.
    insert(t.get(), 0, x + 50, "n", x + 51);
    t->Commit();
  }
  {
    // The repair counters are read first, so that the step's effect shows as a difference: one
    // fast repair and no slow one for an insert that left the leaf in place.
    const std::uint64_t fast = e->ieFastRepairs, slow = e->ieSlowRepairs;
    TnxOwned<TestTransaction> t(newTransaction());
    // The stale path steps from x to the new entry x+50, whose RefNr is x+51.
    ASSERT_TRUE(e->NextKey(t.get(), path.get(), nullptr));
    EXPECT_EQ(path->RefNr, x + 51);
    EXPECT_EQ(e->ieFastRepairs, fast + 1);
    EXPECT_EQ(e->ieSlowRepairs, slow);
    t->Commit();
  }
  // Keys inserted before the path's key split its leaf away.
  {
    TnxOwned<TestTransaction> t(newTransaction());
    // cap keys from x+49 down to x+50-cap all sort before the path's entry x+50. That is more than
    // a leaf holds, so the leaf splits and the path's entry moves to another block.
    for (std::int32_t k = 1; k <= cap; ++k) insert(t.get(), 0, x + 50 - k, "n", x + 51 - k);
    t->Commit();
  }
  {
    // After the split the fast repair no longer finds the path's place. The step needs one slow
    // repair and then goes on to x+100 (RefNr x+101).
    const std::uint64_t slow = e->ieSlowRepairs;
    TnxOwned<TestTransaction> t(newTransaction());
    ASSERT_TRUE(e->NextKey(t.get(), path.get(), nullptr));
    EXPECT_EQ(path->RefNr, x + 101);
    EXPECT_EQ(e->ieSlowRepairs, slow + 1);
    // The tree walker checks that the split left a well-formed tree.
    checkTree(t.get());
    t->Commit();
  }
  // The path's own key is deleted: the path is marked deleted and goes on
  // with the key after it.
  {
    TnxOwned<TestTransaction> t(newTransaction());
    const std::vector<std::uint8_t> k = key(0, x + 100, "n");
    // This deletes the entry the path stands on: x+100 with RefNr x+101.
    ASSERT_TRUE(e->DeleteKey(t.get(), k.data(), x + 101, 0, nullptr));
    t->Commit();
  }
  {
    TnxOwned<TestTransaction> t(newTransaction());
    // ValidateIndexPath finds the path's entry gone and marks the path deleted. CheckCurrentState
    // then answers 8708 instead of 0.
    e->ValidateIndexPath(t.get(), path.get());
    EXPECT_TRUE(path->IsDeleted());
    EXPECT_EQ(path->CheckCurrentState(), 8708);
    // From the deleted position, Next goes to x+200 (RefNr x+201). Prev from there skips the gone
    // x+100 and lands on x+50 (RefNr x+51).
    ASSERT_TRUE(e->NextKey(t.get(), path.get(), nullptr));
    EXPECT_EQ(path->RefNr, x + 201);
    ASSERT_TRUE(e->PrevKey(t.get(), path.get(), nullptr));
    EXPECT_EQ(path->RefNr, x + 51);
    t->Commit();
  }
}

// A walk goes on from the leaf its last step kept pinned only while nothing
// could have changed that leaf. Each case changes the tree between two steps
// of a walk: in the walker's own transaction, the first change of the
// walk's leaf or one more (in place), also in a nested level committed or
// rolled back, or in another transaction that commits or rolls back. The
// walk, forward and backward, must then return exactly the entries after
// its position.
TEST_F(IndexPathTest, WalksSeeEveryChangeMadeBetweenTwoSteps) {
  using Ids = std::map<std::int32_t, TnxRefNr>;  // key ID -> RefNr
  // OwnFirst changes the walk's leaf in the walker's own transaction for the first time. Own does
  // so after the walker already changed that leaf. OwnNested works in a nested level of the
  // walker. Other uses a separate transaction.
  enum Who { OwnFirst, Own, OwnNested, Other };
  // Changes around aAt, the entry the walk stands on; aStep +1 forward, -1 backward.
  using Change = std::function<void(TnxBaseTransaction* aTrans, std::int32_t aAt, std::int32_t aStep, Ids& aIds)>;
  // A RefNr of 0 means the RefNr is the ID. The map keeps ID to RefNr, so a later remove can pass
  // the exact entry.
  auto add = [this](TnxBaseTransaction* aTrans, std::int32_t aID, Ids& aIds, TnxRefNr aRefNr = 0) {
    aIds[aID] = insert(aTrans, 0, aID, "n", aRefNr ? aRefNr : aID);
  };
  // The delete must name the RefNr recorded at insert, and the model drops the ID with it.
  auto remove = [this](TnxBaseTransaction* aTrans, std::int32_t aID, Ids& aIds) {
    EXPECT_TRUE(engine()->DeleteKey(aTrans, key(0, aID, "n").data(), aIds.at(aID), 0, nullptr)) << aID;
    aIds.erase(aID);
  };
  // The neighbour of aAt in the step's direction. For IDs {100, 200, 300} and aAt 200 it gives 300
  // forward and 100 backward. It dereferences the found neighbour, so one must exist in that
  // direction.
  auto after = [](const Ids& aIds, std::int32_t aAt, std::int32_t aStep) {
    return aStep > 0 ? aIds.upper_bound(aAt)->first : std::prev(aIds.lower_bound(aAt))->first;
  };
  // Set at 632 for each case's fresh file, before any change runs. The split and merge changes
  // read it when they run.
  std::int32_t cap = 0;  // leaf capacity
  const std::vector<std::pair<const char*, Change>> changes = {
      {"nothing", [](TnxBaseTransaction*, std::int32_t, std::int32_t, Ids&) {}},
      {"insert right after", [&](TnxBaseTransaction* t, std::int32_t at, std::int32_t step, Ids& ids) {
         // One unit past the walk's entry in the step direction, so the new entry must be the
         // walk's next one.
         add(t, at + step, ids);
       }},
      {"insert right before", [&](TnxBaseTransaction* t, std::int32_t at, std::int32_t step, Ids& ids) {
         // One unit on the far side, so the walk has already passed it and must not meet it.
         add(t, at - step, ids);
       }},
      {"delete the next entry", [&](TnxBaseTransaction* t, std::int32_t at, std::int32_t step, Ids& ids) {
         // Deletes exactly the entry the walk would reach next, so the walk must skip to the one
         // after.
         remove(t, after(ids, at, step), ids);
       }},
      {"delete the walk's entry", [&](TnxBaseTransaction* t, std::int32_t at, std::int32_t, Ids& ids) {
         remove(t, at, ids);
       }},
      // A record update: the walk's record gets a key right after the old
      // one (it lands in the same slot), so it comes once more.
      {"move the walk's entry just past it", [&](TnxBaseTransaction* t, std::int32_t at, std::int32_t step, Ids& ids) {
         // The RefNr is read before remove erases it from the model.
         const TnxRefNr refNr = ids.at(at);
         remove(t, at, ids);
         add(t, at + step, ids, refNr);
       }},
      {"inserts that split the leaf", [&](TnxBaseTransaction* t, std::int32_t at, std::int32_t, Ids& ids) {
         // Keys at at-1, at+1, at-2, at+2 and so on, cap of them around the walk's entry. A single
         // leaf cannot take them all, so it splits.
         for (std::int32_t i = 1; i <= cap; ++i) add(t, at + (i % 2 ? -(i + 1) / 2 : i / 2), ids);
       }},
      {"deletes that merge leaves", [&](TnxBaseTransaction* t, std::int32_t at, std::int32_t, Ids& ids) {
         // Deletes every model entry within 100*cap on either side of the walk's entry but keeps
         // that entry. About 2*cap entries go, so neighbouring leaves empty and merge.
         for (std::int32_t id = at - 100 * cap; id <= at + 100 * cap; id += 100)
           if (id != at && ids.count(id)) remove(t, id, ids);
       }},
  };
  // OwnNested and Other each appear twice. Only the name tells the committing run from the
  // rolling-back one.
  const std::pair<Who, const char*> whos[] = {{OwnFirst, "own, first in the leaf"},
                                              {Own, "own, in place"},
                                              {OwnNested, "own nested, committed"},
                                              {OwnNested, "own nested, rolled back"},
                                              {Other, "another, committed"},
                                              {Other, "another, rolled back"}};
  int file = 0;
  for (const auto& [who, whoName] : whos) {
    // A run commits unless its name says "rolled back". For Own and OwnFirst the flag is never
    // used.
    const bool commits = std::string(whoName).find("rolled back") == std::string::npos;
    // A late change is made before the walk's step and committed or rolled back after it. That is
    // possible only in a nested level or another transaction, so other runs skip the late variant.
    for (const bool late : {false, true}) {
      // Late: the change is made before the walk's step, and committed or
      // rolled back after it.
      if (late && who != OwnNested && who != Other) continue;
      for (const auto& [changeName, change] : changes) {
        for (const std::int32_t step : {1, -1}) {
          SCOPED_TRACE(std::string(whoName) + (late ? " after the step: " : ": ") + changeName +
                       (step > 0 ? ", forward" : ", backward"));
          // Every case opens a file of its own, /db/w0.nx1, /db/w1.nx1 and so on, so no case sees
          // another's tree.
          createIndexed({{u"Both", idNone, {1, 0}}}, 200, "/db/w" + std::to_string(file++) + ".nx1");
          cap = engine()->ieMaxLeafNodeKeyCount;
          // Six leaves' worth of keys, IDs 100 to 100*n, so the walk's region lies well inside the
          // tree.
          const std::int32_t n = 6 * cap;
          Ids ids;
          {
            TnxOwned<TestTransaction> t(newTransaction());
            for (std::int32_t i = 1; i <= n; ++i) add(t.get(), 100 * i, ids);
            t->Commit();
          }
          // The walk starts from middle's key in every case.
          const std::int32_t middle = 100 * (n / 2);
          TnxOwned<TestTransaction> walker(newTransaction());
          // The walker's transaction owns the walk's leaf: its changes then
          // land in the very image the walk kept.
          if (who == Own || who == OwnNested) add(walker.get(), middle + 50 * step, ids);
          // A writer transaction exists only for Other. For the rest, the change goes through the
          // walker's own transaction.
          TnxOwned<TestTransaction> writer(who == Other ? newTransaction() : nullptr);
          TnxBaseTransaction* changing = who == Other ? writer.get() : walker.get();
          // changed models the tree after the change. ids takes it over only once the change is
          // kept: made in place in the walker's transaction, or committed.
          Ids changed = ids;
          auto begin = [&](std::int32_t aAt) {
            // For OwnNested the change goes into a new nested level of the walker. end() then
            // commits or rolls back that level through changing, which is the walker itself.
            if (who == OwnNested) walker->StartNested(true);
            change(changing, aAt, step, changed);
          };
          auto end = [&] {
            if (who == Own || who == OwnFirst) {
              ids = changed;
            } else if (commits) {
              // For Other this ends the writer transaction. For OwnNested it ends the nested level
              // begun in begin.
              changing->Commit();
              ids = changed;
            } else {
              changing->Rollback();
            }
          };
          // A late change is made around the entry the walk will first step onto, before the walk
          // even searches.
          if (late) begin(after(ids, middle, step));
          TnxOwned<TnxStaticKeyBstarTreeIndexPath> path = newPath();
          ASSERT_TRUE(engine()->FindKey(walker.get(), key(0, middle, "n").data(), 0, 0, 0, path.get(),
                                        skaEqualFirst, nullptr));
          auto stepOnce = [&] {
            return step > 0 ? engine()->NextKey(walker.get(), path.get(), nullptr)
                            : engine()->PrevKey(walker.get(), path.get(), nullptr);
          };
          ASSERT_TRUE(stepOnce());
          // Where the walk stands, in the state it sees.
          const Ids& seen = late && who == OwnNested ? changed : ids;
          const std::int32_t at = after(seen, middle, step);
          ASSERT_EQ(path->RefNr, seen.at(at));
          // The change is made around the entry the walk now stands on, then kept or undone at
          // once.
          if (!late) begin(at);
          end();
          std::vector<TnxRefNr> expected, walked;
          // Only one of these two loops runs, chosen by step's sign. Together they list the
          // model's entries past at in the walk's direction, in walking order.
          for (auto it = ids.upper_bound(at); step > 0 && it != ids.end(); ++it) expected.push_back(it->second);
          for (auto it = ids.lower_bound(at); step < 0 && it != ids.begin();) expected.push_back((--it)->second);
          nxtest::StepBound bound;
          while (bound() && stepOnce()) walked.push_back(path->RefNr);
          EXPECT_EQ(walked, expected);
          // Ends the walker's outer transaction, including any nested level committed into it.
          walker->Commit();
        }
      }
    }
  }
}

// A path stepped in one transaction and then outside it (or in another) sees
// the state of the one it steps in now, not the leaf it kept before.
TEST_F(IndexPathTest, AWalkThatChangesTransactionSeesTheNewOnesState) {
  createIndexed({{u"Both", idNone, {1, 0}}});
  {
    TnxOwned<TestTransaction> t(newTransaction());
    // IDs 100 to 1000 in steps of 100, each with RefNr equal to its ID, committed for all.
    for (std::int32_t id = 100; id <= 1000; id += 100) insert(t.get(), 0, id, "n", id);
    t->Commit();
  }
  TnxOwned<TestTransaction> own(newTransaction());
  // 450 exists only in the own transaction, which the test later rolls back. A walk that wrongly
  // kept the own leaf would show 450.
  insert(own.get(), 0, 450, "n", 450);  // the walk's leaf, changed by this transaction only
  TnxOwned<TnxStaticKeyBstarTreeIndexPath> path = newPath();
  ASSERT_TRUE(engine()->FindKey(own.get(), key(0, 300, "n").data(), 0, 0, 0, path.get(), skaEqualFirst, nullptr));
  ASSERT_TRUE(engine()->NextKey(own.get(), path.get(), nullptr));
  ASSERT_EQ(path->RefNr, 400);
  // A second round runs with no transaction (nullptr) and one with a new transaction. Neither may
  // see own's 450.
  for (TnxBaseTransaction* other : {static_cast<TnxBaseTransaction*>(nullptr),
                                    static_cast<TnxBaseTransaction*>(newTransaction())}) {
    // Each round starts from a copy at 400, so the first round's steps do not move the second
    // round's start.
    TnxOwned<TnxStaticKeyBstarTreeIndexPath> walk(static_cast<TnxStaticKeyBstarTreeIndexPath*>(path->Duplicate()));
    // Stepping in own from 400 shows own's 450, and the copy now holds own's leaf.
    ASSERT_TRUE(engine()->NextKey(own.get(), walk.get(), nullptr));  // keeps the own leaf
    ASSERT_EQ(walk->RefNr, 450);
    // Back on 400, still in own, so that the next step leaves from the same entry under a
    // different transaction.
    ASSERT_TRUE(engine()->PrevKey(own.get(), walk.get(), nullptr));
    ASSERT_EQ(walk->RefNr, 400);
    ASSERT_TRUE(engine()->NextKey(other, walk.get(), nullptr));
    EXPECT_EQ(walk->RefNr, 500) << (other ? "another transaction" : "no transaction");
    // The second transaction comes from newTransaction as a raw pointer, so it is ended and freed
    // here by hand.
    if (other) {
      static_cast<TestTransaction*>(other)->Commit();
      platform::TObject::free(other);
    }
  }
  // Rolling back drops 450. Nothing of this test stays in the table.
  own->Rollback();
}

// Walks on reader threads while writer threads insert and delete in
// transactions that commit or roll back (some with a nested level rolled
// back). Readers step with pauses, so that commits land between their steps,
// forward and backward, outside a transaction or in one of their own; as the
// table's content lock makes it, no commit runs during a step. Each
// step must see what the commits finished before it began left: never an
// entry no transaction committed or one deleted by such a commit, never an
// entry twice or out of order, never a key that is not its entry's, and no
// entry skipped that such a commit left and none deleted since.
TEST_F(IndexPathTest, WalksBesideCommittingAndRollingBackWritersSeeOnlyCommittedEntriesInOrder) {
  createIndexed({{u"Both", idNone, {1, 0}}});
  // IDs 1000, 2000, up to 40000 are never changed. Every finished walk must meet all of them.
  constexpr std::int32_t kStable = 40;  // IDs 1000, 2000, ...: never changed
  // The writers share a budget of 200 transactions between them.
  constexpr int kWriters = 2, kReaders = 3, kTransactions = 200;
  // Only the first keyLength bytes of a path's key are compared with the recorded key.
  const std::size_t keyLength = engine()->bieKeyEngine->KeyLength();
  std::mutex shared;                                      // guards keys, committed and finished
  std::map<std::int32_t, std::vector<std::uint8_t>> keys;  // every ID inserted, with its key
  std::set<std::int32_t> committed;                       // IDs some transaction commits
  // Per ID the number of the finished commit that inserted it and of the one
  // that deleted it (0: none yet). Commits are numbered once they returned.
  std::map<std::int32_t, std::pair<std::uint64_t, std::uint64_t>> finished;
  // Commit 1 is the fill below, whose entries get {1, 0} in finished. Writer commits are numbered
  // 2, 3 and so on.
  std::atomic<std::uint64_t> commits{1};
  {
    TnxOwned<TestTransaction> t(newTransaction());
    for (std::int32_t i = 1; i <= kStable; ++i) {
      insert(t.get(), 0, 1000 * i, "n", 1000 * i);
      keys[1000 * i] = key(0, 1000 * i, "n");
      committed.insert(1000 * i);
      finished[1000 * i] = {1, 0};
    }
    t->Commit();
  }
  std::mutex writing;  // one writing transaction at a time, as the table's locks make it
  std::shared_mutex content;  // steps share it, commits and rollbacks take it alone
  std::set<std::int32_t> live;  // committed non-stable IDs (writers only)
  std::atomic<int> transactions{0}, writersDone{0};
  // One slot per thread. An empty string means the thread saw nothing wrong.
  std::vector<std::string> faults(kWriters + kReaders);
  auto writer = [&](int aIndex) {
    // A fixed seed per writer makes each writer's sequence of choices repeatable.
    std::mt19937 random(7u + static_cast<std::uint32_t>(aIndex));
    std::int32_t next = 0;
    // fetch_add hands out the shared budget. Whichever writer draws a number past 200 stops.
    while (transactions.fetch_add(1) < kTransactions) {
      std::lock_guard<std::mutex> lock(writing);
      TnxOwned<TestTransaction> t(newTransaction());
      // The set of live IDs this transaction leaves if it commits. Adds and deletes update it as
      // they go.
      std::set<std::int32_t> after = live;
      auto addSome = [&](int aCount, std::set<std::int32_t>* aInto) {
        for (int i = 0; i < aCount; ++i) {
          // Unique IDs between the stable ones, clustered so that leaves split.
          const std::int32_t id = 1000 * (1 + static_cast<std::int32_t>(random() % kStable)) + 1 +
                                  (aIndex * 100000 + next++) % 997;
          std::vector<std::uint8_t> k = key(0, id, "n");
          {
            std::lock_guard<std::mutex> guard(shared);
            // An ID ever used is skipped, so each ID is inserted at most once in the whole run.
            // That keeps its single insert and delete in finished meaningful. A skip also means a
            // batch may add fewer than asked.
            if (!keys.emplace(id, k).second) continue;
          }
          if (!engine()->InsertKey(t.get(), k.data(), id, 0, nullptr)) throw std::runtime_error("insert refused");
          // Nested inserts pass nullptr. They are rolled back, so they never enter after, though
          // their IDs stay used in keys.
          if (aInto) aInto->insert(id);
        }
      };
      auto deleteSome = [&](int aCount, std::set<std::int32_t>& aFrom) {
        for (int i = 0; i < aCount && !aFrom.empty(); ++i) {
          auto it = aFrom.begin();
          // Picks a random member of aFrom. It may be one this transaction just added.
          std::advance(it, static_cast<std::ptrdiff_t>(random() % aFrom.size()));
          if (!engine()->DeleteKey(t.get(), key(0, *it, "n").data(), *it, 0, nullptr))
            throw std::runtime_error("delete refused");
          aFrom.erase(it);
        }
      };
      addSome(1 + static_cast<int>(random() % 12), &after);
      deleteSome(static_cast<int>(random() % 10), after);
      if (random() % 3 == 0) {
        // A nested level that goes back.
        t->StartNested(true);
        // The nested deletes work on a copy, so after keeps every entry the nested rollback brings
        // back.
        std::set<std::int32_t> scratch = after;
        addSome(1 + static_cast<int>(random() % 8), nullptr);
        deleteSome(static_cast<int>(random() % 6), scratch);
        // Rolls back only the nested level. The outer changes stay pending.
        t->Rollback();
      }
      // Readers step while the changes wait for their commit or rollback.
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 300));
      // Three in four transactions commit. The rest roll back below, also under the exclusive
      // lock.
      if (random() % 4 != 0) {
        {
          std::lock_guard<std::mutex> guard(shared);
          // The IDs are marked committed before the commit runs. A step that follows the commit
          // then finds them there, and no step overlaps the commit.
          committed.insert(after.begin(), after.end());
          // Deleted from the commit's start on: a step may miss them then.
          for (std::int32_t id : live)
            if (!after.count(id)) finished[id].second = ~std::uint64_t{0};
        }
        {
          // Exclusive access, so no reader step runs while the commit does.
          std::unique_lock<std::shared_mutex> alone(content);
          t->Commit();
        }
        std::lock_guard<std::mutex> guard(shared);
        // The new number is written to finished and then published through commits. A reader that
        // loaded its before value earlier never counts this commit as done before its step.
        const std::uint64_t number = commits.load() + 1;
        for (std::int32_t id : after)
          if (!live.count(id)) finished[id] = {number, 0};
        for (std::int32_t id : live)
          if (!after.count(id)) finished[id].second = number;
        commits.store(number);
        live = after;
      } else {
        std::unique_lock<std::shared_mutex> alone(content);
        t->Rollback();
      }
      std::this_thread::yield();
    }
  };
  std::atomic<int> walks{0};
  auto reader = [&](int aIndex) -> std::string {
    std::mt19937 random(100u + static_cast<std::uint32_t>(aIndex));
    for (int walk = 0; writersDone.load() < kWriters || walk < 4; ++walk) {
      const bool forward = walk % 2 == 0;
      // Walks 0 and 1 of every four run in a transaction of the reader's own. Walks 2 and 3 run
      // with none.
      TnxOwned<TestTransaction> own(walk % 4 < 2 ? newTransaction() : nullptr);
      TnxOwned<TnxStaticKeyBstarTreeIndexPath> path = newPath();
      std::vector<std::int32_t> seen;
      for (std::size_t steps = 0;; ++steps) {
        // A walk longer than 100000 steps counts as not ending.
        if (steps > 100000) return "a walk does not end";
        // Every commit numbered up to before had returned before this step began. The checks below
        // hold the step to exactly those commits.
        const std::uint64_t before = commits.load();
        bool moved;
        {
          std::shared_lock<std::shared_mutex> step(content);
          moved = forward ? engine()->NextKey(own.get(), path.get(), nullptr)
                          : engine()->PrevKey(own.get(), path.get(), nullptr);
        }
        // Before the first step, "from" is 0 going forward or 1<<30 going back. Those lie outside
        // every ID (at most about 40997), so the skip check covers the whole span up to the first
        // entry met.
        const std::int32_t from = seen.empty() ? (forward ? 0 : 1 << 30) : seen.back();
        // When the walk ends, the far sentinel stands in for the entry, so the skip check covers
        // the tail up to the index's end.
        const std::int32_t id = moved ? static_cast<std::int32_t>(path->RefNr) : (forward ? 1 << 30 : 0);
        // IDs are the RefNrs, so each entry must lie strictly further along than the last, with no
        // repeats and no going back.
        if (moved && !seen.empty() && (forward ? id <= from : id >= from))
          return "entry " + std::to_string(id) + " after " + std::to_string(from);
        {
        std::lock_guard<std::mutex> guard(shared);
        if (moved) {
          const auto it = keys.find(id);
          if (it == keys.end() || !committed.count(id)) return "entry " + std::to_string(id) + " never committed";
          // The path's key bytes must equal the key recorded for this ID at insert.
          if (std::memcmp(it->second.data(), path->Key, keyLength) != 0)
            return "entry " + std::to_string(id) + " with another key";
          const std::uint64_t deleted = finished[id].second;
          // A commit numbered before or at before, and so finished before the step began, deleted
          // this entry. The step must not see it.
          if (deleted != 0 && deleted <= before) return "entry " + std::to_string(id) + " deleted before the step";
        }
        // Entries between the last one and this one, there before the step
        // began and not deleted since: the step skipped them.
        for (auto it = finished.upper_bound(std::min(from, id)); it != finished.end() && it->first < std::max(from, id);
             ++it)
          if (it->second.first != 0 && it->second.first <= before && it->second.second == 0)
            return "entry " + std::to_string(it->first) + " skipped between " + std::to_string(from) + " and " +
                   std::to_string(id);
        }
        // The end of the walk is checked like any other step first, so it is checked for skipped
        // entries too.
        if (!moved) break;
        seen.push_back(id);
        // Random short pauses between steps let commits land in the middle of walks.
        if (random() % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(random() % 100));
      }
      if (own) own->Commit();
      const std::set<std::int32_t> all(seen.begin(), seen.end());
      // Stable entries stay through every commit, so a finished walk must have met all 40.
      for (std::int32_t i = 1; i <= kStable; ++i)
        if (!all.count(1000 * i)) return "stable entry " + std::to_string(1000 * i) + " missed";
      ++walks;
    }
    return std::string();
  };
  // All five threads run with a limit of 240 seconds.
  runThreads(
      kWriters + kReaders,
      [&](int aIndex) {
        nxSetTimeout(0, true);
        try {
          if (aIndex < kWriters) {
            writer(aIndex);
            ++writersDone;
          } else {
            faults[static_cast<std::size_t>(aIndex)] = reader(aIndex);
          }
        } catch (const EnxBaseException& e) {
          faults[static_cast<std::size_t>(aIndex)] = "raised " + platform::toUtf8(e.Message());
        } catch (const std::exception& e) {
          faults[static_cast<std::size_t>(aIndex)] = std::string("raised ") + e.what();
        }
        // A writer that threw still counts as done. Otherwise readers, which run until both
        // writers finish, would never stop.
        if (aIndex < kWriters && !faults[static_cast<std::size_t>(aIndex)].empty()) ++writersDone;
      },
      std::chrono::milliseconds(240000));
  for (int i = 0; i < kWriters + kReaders; ++i) EXPECT_EQ(faults[static_cast<std::size_t>(i)], "") << "thread " << i;
  // Each reader runs at least four walks after the writers stop, so the total is at least 4 per
  // reader.
  EXPECT_GE(walks.load(), 4 * kReaders);
  TnxOwned<TestTransaction> t(newTransaction());
  const std::vector<Entry> entries = checkTree(t.get());
  // After all threads, the tree must hold the 40 stable entries plus those the writers' commits
  // left.
  EXPECT_EQ(entries.size(), kStable + live.size());
  t->Commit();
}

// ---- Record numbers, estimates, bookmarks -----------------------------------------------------

TEST_F(IndexPathTest, RecordNumbersRoundTripOverRangesAndFilters) {
  createIndexed({{u"Both", idNone, {1, 0}}});
  TnxStaticKeyBstarTreeIndexEngine* e = engine();
  TnxOwned<TestTransaction> trans(newTransaction());
  // IDs 0 to 199 with RefNr ID+1. The order tables below map a RefNr back to its ID by subtracting
  // 1.
  for (std::int32_t id = 0; id < 200; ++id) insert(trans.get(), 0, id, "n", id + 1);
  const std::vector<std::uint8_t> lo = key(0, 37, "n"), hi = key(0, 161, "n");
  // Keys with an odd ID pass: the ID is the last four bytes of its field.
  struct FilterCookie {
    TnxBaseKeyEngine* keys;
  } cookie{e->bieKeyEngine.get()};
  // Field 1 of the key is the ID here, so the filter passes odd IDs.
  TnxCallbackFilterDescriptor descriptor(&cookie, [](void* aCookie, const void* aKey) {
    return static_cast<FilterCookie*>(aCookie)->keys->KeyAsVariant(aKey, 1).toInt64() % 2 == 1;
  });
  TnxOwned<TnxCallbackFilterEngine> odd(platform::create<TnxCallbackFilterEngine>(&descriptor, TnxIntfPtr<InxFieldsSource>()));
  odd->SetActive(true);
  struct RangeCase {
    bool ranged;
    bool filtered;
    bool flip;
  };
  // Every mix of range and filter, plus reversed numbering for ranged walks.
  for (const RangeCase c : {RangeCase{false, false, false}, {true, false, false}, {false, true, false},
                            {true, true, false}, {true, false, true}, {true, true, true}}) {
    TnxRangeInfo start, end;
    if (c.ranged) {
      // The fourth member marks the end exclusive and the fifth marks that the end is used. So the
      // range runs from 37 inclusive to 161 exclusive, matching the model at 938.
      start = {lo.data(), 0, 0, false, true};
      end = {hi.data(), 0, 0, true, true};
    }
    TnxBaseFilterEngine* filter = c.filtered ? odd.get() : nullptr;
    std::vector<TnxRefNr> order;
    TnxOwned<TnxStaticKeyBstarTreeIndexPath> p = newPath();
    for (std::int32_t id = 0; id < 200; ++id) {
      if (c.ranged && (id < 37 || id >= 161)) continue;
      if (c.filtered && id % 2 == 0) continue;
      order.push_back(id + 1);
    }
    // With flip the numbers count from the range's far end, so record number 1 is the last entry.
    if (c.flip) std::reverse(order.begin(), order.end());
    std::ostringstream text;
    text << "ranged " << c.ranged << " filtered " << c.filtered << " flip " << c.flip;
    const std::string what = text.str();
    // For each expected entry, the key is found, RecNoGet must give its 1-based place, and
    // RecNoSet must lead back to the same RefNr. For example, ranged and filtered, ID 37 (RefNr
    // 38) is 1 and ID 39 is 2.
    for (std::size_t i = 0; i < order.size(); ++i) {
      const std::vector<std::uint8_t> k = key(0, static_cast<std::int32_t>(order[i] - 1), "n");
      ASSERT_TRUE(e->FindKey(trans.get(), k.data(), 0, 0, 0, p.get(), skaEqualFirst, nullptr));
      std::uint32_t recNo = 0;
      ASSERT_EQ(e->RecNoGet(trans.get(), p.get(), start, end, nullptr, filter, recNo, c.flip), 0) << what;
      ASSERT_EQ(recNo, i + 1) << what;
      TnxOwned<TnxStaticKeyBstarTreeIndexPath> q = newPath();
      ASSERT_EQ(e->RecNoSet(trans.get(), recNo, q.get(), start, end, nullptr, filter, c.flip), 0) << what << " " << i;
      ASSERT_EQ(q->RefNr, order[i]) << what;
    }
    // One past the count and 0 are both out of range. Each is refused with its own code, and flip
    // swaps the two codes.
    TnxOwned<TnxStaticKeyBstarTreeIndexPath> q = newPath();
    EXPECT_EQ(e->RecNoSet(trans.get(), static_cast<std::uint32_t>(order.size() + 1), q.get(), start, end, nullptr,
                          filter, c.flip),
              c.flip ? 8705 : 8706)
        << what;
    EXPECT_EQ(e->RecNoSet(trans.get(), 0, q.get(), start, end, nullptr, filter, c.flip), c.flip ? 8706 : 8705) << what;
  }
  // A path before the range start and one after its end.
  TnxRangeInfo start{lo.data(), 0, 0, false, true}, end{hi.data(), 0, 0, false, true};
  TnxOwned<TnxStaticKeyBstarTreeIndexPath> p = newPath();
  std::uint32_t recNo = 0;
  const std::vector<std::uint8_t> k5 = key(0, 5, "n"), k190 = key(0, 190, "n");
  ASSERT_TRUE(e->FindKey(trans.get(), k5.data(), 0, 0, 0, p.get(), skaEqualFirst, nullptr));
  EXPECT_EQ(e->RecNoGet(trans.get(), p.get(), start, end, nullptr, nullptr, recNo, false), 8705);
  ASSERT_TRUE(e->FindKey(trans.get(), k190.data(), 0, 0, 0, p.get(), skaEqualFirst, nullptr));
  EXPECT_EQ(e->RecNoGet(trans.get(), p.get(), start, end, nullptr, nullptr, recNo, false), 8706);
  trans->Commit();
}

TEST_F(IndexPathTest, EstimateIsExactInsideOneLeaf) {
  createIndexed({{u"Both", idNone, {1, 0}}});
  TnxStaticKeyBstarTreeIndexEngine* e = engine();
  TnxOwned<TestTransaction> trans(newTransaction());
  // 600 consecutive IDs, each with RefNr ID+1.
  for (std::int32_t id = 0; id < 600; ++id) insert(trans.get(), 0, id, "n", id + 1);
  // A short range lies inside one leaf.
  TnxOwned<TnxStaticKeyBstarTreeIndexPath> p = newPath();
  const std::vector<std::uint8_t> k300 = key(0, 300, "n");
  ASSERT_TRUE(e->FindKey(trans.get(), k300.data(), 0, 0, 0, p.get(), skaEqualFirst, nullptr));
  // The block is read through the block access without changes. The node's first slot and key
  // count sit at offsets 32 and 34, as the damage cases below also use them.
  TnxPinnedBlock leafPin([&](TnxReleaseMethod& r) {
    return indexAccess_->GetBlock(trans.get(), p->bpipPage, false, r, e->bseID);
  });
  PnxBlock leaf = leafPin.Block();
  const std::int32_t first = nxseGetU16(leaf + 32), count = nxseGetU16(leaf + 34);
  // Released before the estimate runs.
  leafPin.Release();
  // The IDs are consecutive, so the leaf's first ID is 300 less the path's distance from the first
  // slot. For example, first 0 and item 12 give lowID 288 and highID 288+count-1.
  const std::int32_t lowID = 300 - (p->bpipItem - first), highID = lowID + count - 1;
  const std::vector<std::uint8_t> lo = key(0, lowID, "n"), hi = key(0, highID, "n");
  std::uint32_t n = 0;
  // An inclusive range over exactly this leaf's keys must give the exact count. Excluding both
  // ends must give 2 fewer.
  EXPECT_EQ(e->EstimateRecordCount(trans.get(), {lo.data(), 0, 0, false, true}, {hi.data(), 0, 0, false, true}, n,
                                   false),
            0);
  EXPECT_EQ(n, static_cast<std::uint32_t>(count));
  EXPECT_EQ(e->EstimateRecordCount(trans.get(), {lo.data(), 0, 0, true, true}, {hi.data(), 0, 0, true, true}, n,
                                   false),
            0);
  EXPECT_EQ(n, static_cast<std::uint32_t>(count - 2));
  // Over the whole index the estimate is plausible.
  EXPECT_EQ(e->EstimateRecordCount(trans.get(), {}, {}, n, false), 0);
  EXPECT_GT(n, 300u);
  EXPECT_LT(n, 1200u);
  trans->Commit();
}

TEST_F(IndexPathTest, BookmarksRoundTripAndCompare) {
  createIndexed({{u"ID", idAll, {0}}});
  TnxStaticKeyBstarTreeIndexEngine* e = engine();
  TnxOwned<TestTransaction> trans(newTransaction());
  for (std::int32_t id = 1; id <= 20; ++id) insert(trans.get(), 0, id, std::nullopt, id);
  TnxOwned<TnxStaticKeyBstarTreeIndexPath> a = newPath(), b = newPath();
  const std::vector<std::uint8_t> k7 = key(0, 7, std::nullopt), k9 = key(0, 9, std::nullopt);
  ASSERT_TRUE(e->FindKey(trans.get(), k7.data(), 0, 0, 0, a.get(), skaEqualFirst, nullptr));
  ASSERT_TRUE(e->FindKey(trans.get(), k9.data(), 0, 0, 0, b.get(), skaEqualFirst, nullptr));
  // Both paths' bookmarks have the size the first path reports.
  const std::int32_t size = a->GetBookmarkSize();
  std::vector<std::uint8_t> ba(static_cast<std::size_t>(size)), bb(static_cast<std::size_t>(size));
  // A buffer one byte short is refused with a code, and nothing is written.
  EXPECT_EQ(a->GetBookmark(ba.data(), size - 1, false), 9986);
  ASSERT_EQ(a->GetBookmark(ba.data(), size, false), 0);
  ASSERT_EQ(b->GetBookmark(bb.data(), size, false), 0);
  std::int32_t comp = 0;
  // The bookmark of 7 sorts before that of 9, and one equals itself.
  ASSERT_EQ(a->CompareBookmarks(ba.data(), bb.data(), size, comp), 0);
  EXPECT_LT(comp, 0);
  ASSERT_EQ(a->CompareBookmarks(bb.data(), ba.data(), size, comp), 0);
  EXPECT_GT(comp, 0);
  ASSERT_EQ(a->CompareBookmarks(ba.data(), ba.data(), size, comp), 0);
  EXPECT_EQ(comp, 0);
  // Back to the bookmark: a fresh path takes it and steps on from there.
  TnxOwned<TnxStaticKeyBstarTreeIndexPath> c = newPath();
  // The path takes its position from the bookmark alone, without a search, and steps on from key
  // 7.
  ASSERT_EQ(c->SetToBookmark(ba.data(), size, false), 0);
  EXPECT_EQ(c->RefNr, 7);
  ASSERT_TRUE(e->NextKey(trans.get(), c.get(), nullptr));
  EXPECT_EQ(c->RefNr, 8);
  // A damaged bookmark is refused.
  ba[25] ^= 1;
  EXPECT_NE(c->SetToBookmark(ba.data(), size, false), 0);
  // A standalone path: index -1, no key.
  TnxOwned<TnxBaseIndexPath> alone(TnxBaseIndexPath::CreateStandalone());
  std::vector<std::uint8_t> bs(24);
  EXPECT_EQ(alone->GetBookmarkSize(), 24);
  ASSERT_EQ(alone->GetBookmark(bs.data(), 24, false), 0);
  std::int32_t indexID = 0;
  // Bytes 4 to 7 of a bookmark hold the index ID, which is -1 for a standalone path.
  std::memcpy(&indexID, bs.data() + 4, 4);
  EXPECT_EQ(indexID, -1);
  trans->Commit();
}

// SetToRecord puts a path on a record's entry without a search; the next
// step finds the path's place from its key and RefNr.
TEST_F(IndexPathTest, SetToRecordPositionsOnTheRecordsKey) {
  // nbFilterNull keeps records with a NULL name out of this index.
  createIndexed({{u"ByName", idAll, {1}, nbFilterNull}});
  TnxStaticKeyBstarTreeIndexEngine* e = engine();
  TnxOwned<TestTransaction> trans(newTransaction());
  static const char* names[] = {"a", "b", "c", "d", "e"};
  // Names "a" to "e" with RefNr 1 to 5. The ID is 0 for all of them and plays no part in this key.
  for (TnxRefNr r = 1; r <= 5; ++r) insert(trans.get(), 0, 0, std::string(names[r - 1]), r);
  TnxOwned<TnxStaticKeyBstarTreeIndexPath> p = newPath();
  // A record whose name is "c". Its ID 9 plays no part in the ByName key.
  std::vector<std::uint8_t> c = record(9, "c");
  ASSERT_TRUE(e->FindKey(trans.get(), key(0, 0, "a").data(), 0, 0, 0, p.get(), skaEqualFirst, nullptr));
  // The path starts on "a", but SetToRecord moves it to the key built from the record, with RefNr
  // 3.
  ASSERT_EQ(p->SetToRecord(c.data(), 3), 0);
  EXPECT_TRUE(p->IsOnKey());
  EXPECT_TRUE(p->KeyValid);
  EXPECT_EQ(p->RefNr, 3);
  // No cache RefNr and no block coordinates are kept, so the next step must search by key and
  // RefNr.
  EXPECT_EQ(p->CacheRefNr, 0);
  EXPECT_EQ(p->bpipPage, 0u);  // coordinates cleared: found again by key
  EXPECT_EQ(p->CheckCurrentState(), 0);
  // From c/3, Next gives d (4). Set again, Prev gives b (2).
  ASSERT_TRUE(e->NextKey(trans.get(), p.get(), nullptr));
  EXPECT_EQ(p->RefNr, 4);
  ASSERT_EQ(p->SetToRecord(c.data(), 3), 0);
  ASSERT_TRUE(e->PrevKey(trans.get(), p.get(), nullptr));
  EXPECT_EQ(p->RefNr, 2);
  // A record the filter keeps out of the index still gives the path its key
  // (built with the filter ignored): NULL names sort first.
  std::vector<std::uint8_t> unnamed = record(9, std::nullopt);
  ASSERT_EQ(p->SetToRecord(unnamed.data(), 77), 0);
  EXPECT_TRUE(p->KeyValid);
  EXPECT_EQ(e->bieKeyEngine->CompareKey(p->Key, key(0, 9, std::nullopt).data()), 0);
  // The NULL key sorts before "a", so the step from it meets RefNr 1.
  EXPECT_TRUE(e->NextKey(trans.get(), p.get(), nullptr));
  EXPECT_EQ(p->RefNr, 1);
  // A standalone path only takes the RefNr.
  TnxOwned<TnxBaseIndexPath> alone(TnxBaseIndexPath::CreateStandalone());
  ASSERT_EQ(alone->SetToRecord(c.data(), 3), 0);
  EXPECT_TRUE(alone->IsOnKey());
  EXPECT_FALSE(alone->KeyValid);
  EXPECT_EQ(alone->RefNr, 3);
  trans->Commit();
}

// Duplicate gives an independent path of the same class at the same place.
TEST_F(IndexPathTest, DuplicateCopiesThePositionAndStaysIndependent) {
  // A second index exists only so that newPath(1) can give a path of another index.
  createIndexed({{u"ID", idAll, {0}}, {u"Other", idAll, {0}}});
  TnxStaticKeyBstarTreeIndexEngine* e = engine();
  TnxOwned<TestTransaction> trans(newTransaction());
  for (std::int32_t id = 1; id <= 20; ++id) insert(trans.get(), 0, id, std::nullopt, id);
  TnxOwned<TnxStaticKeyBstarTreeIndexPath> p = newPath();
  ASSERT_TRUE(e->FindKey(trans.get(), key(0, 7, std::nullopt).data(), 0, 0, 0, p.get(), skaEqualFirst, nullptr));
  TnxOwned<TnxBaseIndexPath> copy(p->Duplicate());
  auto* d = platform::objectAs<TnxStaticKeyBstarTreeIndexPath>(copy.get());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->bipIndexEngine, e);
  EXPECT_NE(d->Key, p->Key);  // a key buffer of its own
  EXPECT_EQ(e->bieKeyEngine->CompareKey(d->Key, p->Key), 0);
  EXPECT_EQ(d->RefNr, 7);
  EXPECT_EQ(d->Position, ippOnKey);
  EXPECT_EQ(d->bpipPage, p->bpipPage);
  EXPECT_EQ(d->bpipItem, p->bpipItem);
  EXPECT_EQ(d->bpipIdentCounter, p->bpipIdentCounter);
  EXPECT_EQ(d->bpipLSN, p->bpipLSN);
  const std::uint64_t fast = e->ieFastRepairs, slow = e->ieSlowRepairs;
  // Two steps move the copy to 9. The original must still be on 7 with its key unchanged.
  ASSERT_TRUE(e->NextKey(trans.get(), d, nullptr));
  ASSERT_TRUE(e->NextKey(trans.get(), d, nullptr));
  EXPECT_EQ(d->RefNr, 9);
  EXPECT_EQ(p->RefNr, 7);
  EXPECT_EQ(e->bieKeyEngine->CompareKey(p->Key, key(0, 7, std::nullopt).data()), 0);
  // The original's own coordinates still locate it, so this step needs no repair, as the counters
  // below confirm.
  ASSERT_TRUE(e->PrevKey(trans.get(), p.get(), nullptr));
  EXPECT_EQ(p->RefNr, 6);
  EXPECT_EQ(e->ieFastRepairs, fast);  // the copied coordinates were current
  EXPECT_EQ(e->ieSlowRepairs, slow);
  // A deleted position is copied with its flag.
  ASSERT_TRUE(e->DeleteKey(trans.get(), key(0, 6, std::nullopt).data(), 6, 0, p.get()));
  TnxOwned<TnxBaseIndexPath> gone(p->Duplicate());
  EXPECT_TRUE(gone->IsDeleted());
  EXPECT_EQ(gone->CheckCurrentState(), 8708);
  // From the deleted 6 the step goes on to 7.
  ASSERT_TRUE(e->NextKey(trans.get(), gone.get(), nullptr));
  EXPECT_EQ(gone->RefNr, 7);
  // A path of another index is not taken over; a standalone path copies.
  TnxOwned<TnxStaticKeyBstarTreeIndexPath> other = newPath(1);
  // A path of index 1 refuses to take over a path of index 0, and the refusal throws ConvertError.
  EXPECT_THROW(other->Assign(p.get()), platform::ConvertError);
  TnxOwned<TnxBaseIndexPath> alone(TnxBaseIndexPath::CreateStandalone());
  alone->SetToEof();
  TnxOwned<TnxBaseIndexPath> aloneCopy(alone->Duplicate());
  EXPECT_EQ(aloneCopy->bipIndexEngine, nullptr);
  EXPECT_TRUE(aloneCopy->IsEof());
  trans->Commit();
}

// ---- Damaged nodes ---------------------------------------------------------------------------

TEST_F(IndexPathTest, DamagedNodesAreRefusedWithoutCrashOrHang) {
  // Stops the test if a damaged node makes the code loop for 60 seconds.
  nxtest::Watchdog watchdog(std::chrono::seconds(60));
  createIndexed({{u"Both", idNone, {1, 0}}});
  TnxStaticKeyBstarTreeIndexEngine* e = engine();
  {
    TnxOwned<TestTransaction> t(newTransaction());
    // 400 keys fill several leaves, so the tree has a separate root.
    for (std::int32_t id = 0; id < 400; ++id) insert(t.get(), 0, id, "n", id + 1);
    t->Commit();
  }
  struct Damage {
    const char* what;
    // leaf selects the leftmost leaf, which the search for key 0 lands on. Otherwise the root is
    // damaged.
    bool leaf;  // else the root
    void (*apply)(PnxBlock aNode, TnxBlockNumber aBlock);
  };
  // For example, "leaf chain cycle" writes the leaf's own block number at offset 28, and
  // "signature" overwrites the node's first byte.
  const Damage damages[] = {
      {"count beyond capacity", true, [](PnxBlock n, TnxBlockNumber) { nxsePutU16(n + 34, 60000); }},
      {"first slot beyond capacity", true, [](PnxBlock n, TnxBlockNumber) { nxsePutU16(n + 32, 60000); }},
      {"unknown kind", true, [](PnxBlock n, TnxBlockNumber) { n[36] = 3; }},
      {"other index number", true, [](PnxBlock n, TnxBlockNumber) { n[37] = 9; }},
      {"leaf chain cycle", true, [](PnxBlock n, TnxBlockNumber b) { nxsePutU32(n + 28, b); }},
      {"empty leaf", true, [](PnxBlock n, TnxBlockNumber) { nxsePutU16(n + 34, 0); }},
      {"child beyond the file", false, [](PnxBlock n, TnxBlockNumber) { nxsePutU32(n + 40, 0x7FFFFFF0); }},
      {"child is block 0", false, [](PnxBlock n, TnxBlockNumber) { nxsePutU32(n + 40, 0); }},
      {"internal first slot", false, [](PnxBlock n, TnxBlockNumber) { nxsePutU16(n + 32, 1); }},
      {"internal count zero", false, [](PnxBlock n, TnxBlockNumber) { nxsePutU16(n + 34, 0); }},
      {"signature", false, [](PnxBlock n, TnxBlockNumber) { n[0] = 'X'; }},
  };
  for (const Damage& d : damages) {
    TnxOwned<TestTransaction> t(newTransaction());
    TnxOwned<TnxStaticKeyBstarTreeIndexPath> p = newPath();
    const std::vector<std::uint8_t> k = key(0, 0, "n");
    ASSERT_TRUE(e->FindKey(t.get(), k.data(), 0, 0, 0, p.get(), skaEqualFirst, nullptr));
    // The search for key 0 leaves the path on the leftmost leaf. That page is damaged unless the
    // case asks for the root.
    TnxBlockNumber block = p->bpipPage;
    if (!d.leaf) {
      TnxOwned<TnxBaseIndexHeaderAccess> header(e->CreateHeaderAccess(t.get(), false, false, 0, 0));
      block = header->GetIndexRoot();
    }
    TnxPinnedBlock nodePin([&](TnxReleaseMethod& r) {
      // Opened for change, so the damage goes into the transaction's image of the node.
      return indexAccess_->GetBlock(t.get(), block, true, r, e->bseID);
    });
    PnxBlock node = nodePin.Block();
    d.apply(node, block);
    nodePin.Release();
    bool raised = false;
    // A bounded walk, a search for the last key and an insert each touch the damaged node. At
    // least one of them must raise.
    try {
      TnxOwned<TnxStaticKeyBstarTreeIndexPath> q = newPath();
      for (int steps = 0; steps < 5000 && e->NextKey(t.get(), q.get(), nullptr); ++steps) {
      }
      const std::vector<std::uint8_t> k399 = key(0, 399, "n");
      e->FindKey(t.get(), k399.data(), 0, 0, 0, q.get(), skaEqualFirst, nullptr);
      const std::vector<std::uint8_t> k0 = key(0, 0, "n");
      e->InsertKey(t.get(), key(0, 1000, "n").data(), 1001, 0, nullptr);
    } catch (const EnxBaseException& ex) {
      raised = true;
      // Any of these three error codes is accepted.
      EXPECT_TRUE(ex.ErrorCode() == 8962 || ex.ErrorCode() == 15424 || ex.ErrorCode() == 15409)
          << d.what << ": " << platform::toUtf8(ex.Message());
    }
    EXPECT_TRUE(raised) << d.what;
    // The rollback drops the damage, so the next case starts from the intact tree.
    t->Rollback();
  }
}

// ---- Indices engine ------------------------------------------------------------------------

class IndicesEngineTest : public IndexPathTest {
 protected:
  // Index 0 duplicates on ID, 1 on Name without NULL names, 2 unique on ID.
  void SetUp() override {
    IndexPathTest::SetUp();
    // Creates the three indices that the comment above describes.
    createIndexed({{u"ByID", idAll, {0}}, {u"ByName", idAll, {1}, nbFilterNull}, {u"UniqueID", idNone, {0}}});
  }
  // Builds the record and hands it to the indices engine, which inserts the record's key in every
  // index in one call.
  TnxResult insertRecord(TnxBaseTransaction* aTrans, TnxRefNr aRefNr, std::int32_t aID,
                         std::optional<std::string> aName) {
    std::vector<std::uint8_t> r = record(aID, aName);
    return indices_->InsertKeys(aTrans, aRefNr, r.data(), nullptr);
  }
};

TEST_F(IndicesEngineTest, FailedInsertUndoesEarlierIndicesAndExplainsTheViolation) {
  TnxOwned<TestTransaction> trans(newTransaction());
  // Record 1 (ID 7, name "x") enters all three indices.
  ASSERT_EQ(insertRecord(trans.get(), 1, 7, "x"), 0);
  // The NULL name keeps the record out of index 1; index 2 refuses the ID.
  EXPECT_EQ(insertRecord(trans.get(), 2, 7, std::nullopt), 9729);
  // An exception built from the code carries the details of the failed insert: the operation, the
  // file, the index, the key and the RefNr.
  const EnxBaseException error(9729);
  const std::string message = platform::toUtf8(error.Message());
  for (const char* line : {"\r\nOperation: Insert", "\r\nFile: \"", "\r\nIndex: \"UniqueID\"", "\r\nKey: ", "\r\nRefNr: 2"})
    EXPECT_NE(message.find(line), std::string::npos) << line << " in " << message;
  EXPECT_EQ(platform::toUtf8(error.CustomInfos().values(u"Operation")), "Insert");
  EXPECT_EQ(platform::toUtf8(error.CustomInfos().values(u"Index")), "UniqueID");
  EXPECT_EQ(platform::toUtf8(error.CustomInfos().values(u"RefNr")), "2");
  EXPECT_FALSE(platform::toUtf8(error.CustomInfos().values(u"File")).empty());
  EXPECT_EQ(walk(trans.get(), 0), std::vector<TnxRefNr>{1});
  EXPECT_EQ(walk(trans.get(), 1), std::vector<TnxRefNr>{1});
  EXPECT_EQ(walk(trans.get(), 2), std::vector<TnxRefNr>{1});
  // The undo worked, so the transaction stays usable and commits below.
  EXPECT_EQ(trans->CheckState(), 0);
  // The engine keeps no current record or key after the failure.
  EXPECT_EQ(indices_->biseCurrentRefNr, nxNoRefNr);
  EXPECT_EQ(indices_->biseCurrentKey, nullptr);
  trans->Commit();
}

TEST_F(IndicesEngineTest, FailedUpdateRestoresEveryChangedIndex) {
  TnxOwned<TestTransaction> trans(newTransaction());
  ASSERT_EQ(insertRecord(trans.get(), 1, 1, "a"), 0);
  ASSERT_EQ(insertRecord(trans.get(), 2, 2, "b"), 0);
  // The update changes ID 2 to 1 and name "b" to "c". The unique index refuses ID 1, which record
  // 1 already has, so the indices the update had already changed are restored.
  std::vector<std::uint8_t> before = record(2, "b"), after = record(1, "c");
  EXPECT_EQ(indices_->UpdateKeys(trans.get(), 2, before.data(), 2, after.data(), nullptr), 9729);
  EXPECT_NE(platform::toUtf8(EnxBaseException(9729).Message()).find("Operation: Modify/Insert"), std::string::npos);
  EXPECT_EQ(walk(trans.get(), 0), (std::vector<TnxRefNr>{1, 2}));
  EXPECT_EQ(walk(trans.get(), 1), (std::vector<TnxRefNr>{1, 2}));
  EXPECT_EQ(walk(trans.get(), 2), (std::vector<TnxRefNr>{1, 2}));
  const std::vector<std::uint8_t> kb = key(1, 0, "b");
  TnxOwned<TnxStaticKeyBstarTreeIndexPath> p = newPath(1);
  // Name "b" with RefNr 2 is back in index 1.
  EXPECT_TRUE(engine(1)->FindKey(trans.get(), kb.data(), 0, 0, 0, p.get(), skaEqualFirst, nullptr));
  EXPECT_EQ(p->RefNr, 2);
  // An update into and out of the filter inserts and deletes the key.
  std::vector<std::uint8_t> unnamed = record(2, std::nullopt);
  // A NULL name removes record 2's key from index 1. Setting "b" again inserts the key anew.
  ASSERT_EQ(indices_->UpdateKeys(trans.get(), 2, before.data(), 2, unnamed.data(), nullptr), 0);
  EXPECT_EQ(walk(trans.get(), 1), std::vector<TnxRefNr>{1});
  ASSERT_EQ(indices_->UpdateKeys(trans.get(), 2, unnamed.data(), 2, before.data(), nullptr), 0);
  EXPECT_EQ(walk(trans.get(), 1), (std::vector<TnxRefNr>{1, 2}));
  EXPECT_EQ(trans->CheckState(), 0);
  trans->Commit();
}

TEST_F(IndicesEngineTest, DeleteOfAMissingKeyCorruptsTheTransaction) {
  TnxOwned<TestTransaction> trans(newTransaction());
  ASSERT_EQ(insertRecord(trans.get(), 1, 1, "a"), 0);
  std::vector<std::uint8_t> other = record(5, "z");
  // Record 9 was never inserted, so the delete finds no key to remove.
  EXPECT_EQ(indices_->DeleteKeys(trans.get(), 9, other.data(), nullptr), 9729);
  EXPECT_NE(platform::toUtf8(EnxBaseException(9729).Message()).find("Operation: Delete"), std::string::npos);
  // A failed delete leaves the transaction in a failed state, which only a rollback ends.
  EXPECT_NE(trans->CheckState(), 0);
  trans->Rollback();
}

TEST_F(IndicesEngineTest, HeaderBlockKeepsEveryIndexAndSurvivesReopening) {
  {
    TnxOwned<TestTransaction> trans(newTransaction());
    static const char* names[] = {"n0", "n1", "n2", "n3", "n4", "n5", "n6"};
    // 300 records with names "n0" to "n6" chosen by r % 7.
    for (TnxRefNr r = 1; r <= 300; ++r)
      ASSERT_EQ(insertRecord(trans.get(), r, static_cast<std::int32_t>(r), std::string(names[r % 7])), 0);
    trans->Commit();
  }
  TnxOwned<TestTransaction> trans(newTransaction());
  EXPECT_EQ(keyCount(trans.get(), 0), 300u);
  EXPECT_EQ(keyCount(trans.get(), 2), 300u);
  // All three indices share one header block: one LSN.
  TnxOwned<TnxBaseIndexHeaderAccess> h0(engine(0)->CreateHeaderAccess(trans.get(), false, false, 0, 0));
  TnxOwned<TnxBaseIndexHeaderAccess> h2(engine(2)->CreateHeaderAccess(trans.get(), false, false, 0, 0));
  EXPECT_EQ(h0->GetIndexLSN(), h2->GetIndexLSN());
  EXPECT_NE(h0->GetIndexRoot(), h2->GetIndexRoot());
  // Both accesses are dropped before the index is removed.
  h0.reset();
  h2.reset();
  // Removing index 0 moves the entries of 1 and 2 down.
  const std::uint32_t names = keyCount(trans.get(), 1);
  // The descriptor loses index 0 first, then the engine, so the two stay in step.
  table_->dict->ForceOffReadOnly();
  table_->dict->IndicesDescriptor()->RemoveIndex(0);
  indices_->RemoveIndex(trans.get(), 0);
  EXPECT_EQ(indices_->IndexCount(), 2);
  // The former index 1 is now number 0, in its engine and in its bookmark handler.
  EXPECT_EQ(engine(0)->bieIndexNumber, 0);
  EXPECT_EQ(engine(0)->bieBookmarkHandler->bmhIndexID, 0);
  EXPECT_EQ(keyCount(trans.get(), 0), names);
  EXPECT_EQ(keyCount(trans.get(), 1), 300u);
  checkTree(trans.get(), 1);
  trans->Commit();
  // The table opens again with its headers verified.
  indices_.reset();
  TnxOwned<TestTransaction> reader(newTransaction());
  indices_.reset(TnxBaseIndicesEngine::CreateEngine(table_->dict->IndicesDescriptor(), {indexAccess_.get()},
                                                    table_->records.get(), nullptr, false));
  EXPECT_EQ(keyCount(reader.get(), 1), 300u);
  checkTree(reader.get(), 1);
  reader->Commit();
  EXPECT_EQ(checkFile(), "");
}

TEST_F(IndicesEngineTest, IndexNumbersOutOfRangeAndBulkBuilders) {
  TnxOwned<TestTransaction> trans(newTransaction());
  // Without first changing the descriptor, as the test above does, both calls are refused with the
  // same code.
  expectFails(15425, [&] { indices_->AddIndex(trans.get(), 1); });
  expectFails(15425, [&] { indices_->RemoveIndex(trans.get(), 0); });
  // The bulk builder fills every index at once.
  TnxOwned<TnxBaseBulkBuilder> hub(indices_->CreateBulkBuilder(trans.get()));
  EXPECT_NE(platform::objectAs<TnxBulkBuilderHub>(hub.get()), nullptr);
  for (TnxRefNr r = 1; r <= 50; ++r) {
    std::vector<std::uint8_t> rec = record(static_cast<std::int32_t>(r), "b");
    // The builder takes the RefNr by pointer along with the record.
    ASSERT_EQ(hub->InsertKey(&r, rec.data(), trans.get()), 0);
  }
  // After Finalize the unique index holds all 50 keys.
  EXPECT_EQ(hub->Finalize(trans.get()), 0);
  EXPECT_EQ(keyCount(trans.get(), 2), 50u);
  // Asking for another bulk builder is now refused with its own code.
  expectFails(15511, [&] { TnxOwned<TnxBaseBulkBuilder> again(indices_->CreateBulkBuilder(trans.get())); });
  // A null descriptor gives no engine.
  EXPECT_EQ(TnxBaseIndicesEngine::CreateEngine(static_cast<TnxBaseIndicesDescriptor*>(nullptr), {}, nullptr, false),
            nullptr);
  trans->Commit();
}

// Range walks that read records, stop in the middle and keep positions.
TEST_F(IndexPathTest, IterateReadsRecordsStopsAndKeepsPosition) {
  createIndexed({{u"ID", idNone, {0}}});
  TnxStaticKeyBstarTreeIndexEngine* e = engine();
  TnxOwned<TestTransaction> trans(newTransaction());
  for (std::int32_t id = 0; id < 50; ++id) {
    // Names "a" to "j", repeating every 10 IDs.
    std::vector<std::uint8_t> r = record(id, std::string(1, static_cast<char>('a' + id % 10)));
    TnxRefNr refNr = 0;
    table_->records->AddRecord(trans.get(), refNr, r.data());
    ASSERT_EQ(indices_->InsertKeys(trans.get(), refNr, r.data(), nullptr), 0);
  }
  const std::vector<std::uint8_t> k10 = key(0, 10, std::nullopt), k19 = key(0, 19, std::nullopt);
  // Both ends inclusive: IDs 10 to 19.
  const TnxRangeInfo start{k10.data(), 0, 0, false, true}, end{k19.data(), 0, 0, false, true};
  std::vector<std::int32_t> ids;
  // The record callback stops the walk at every fourth record collected in total.
  auto collect = [&](void*, TnxRefNr, PnxRecordBuffer aRecord) {
    std::int32_t id;
    std::memcpy(&id, aRecord, 4);
    ids.push_back(id);
    return ids.size() == 4 ? rirStop : rirContinue;
  };
  TnxOwned<TnxStaticKeyBstarTreeIndexPath> p = newPath();
  std::vector<std::uint8_t> buffer(record(0, "").size());
  // Keeps the path on ID 13 after the stop. The final false starts the walk from the range's
  // beginning.
  e->Iterate(trans.get(), p.get(), buffer.data(), {}, collect, nullptr, start, end, nullptr, nullptr, false);
  EXPECT_EQ(ids, (std::vector<std::int32_t>{10, 11, 12, 13}));
  ASSERT_TRUE(p->IsOnKey());
  // Going on from the kept position, without a caller's buffer.
  e->Iterate(trans.get(), p.get(), nullptr, {}, collect, nullptr, start, end, nullptr, nullptr, true);
  EXPECT_EQ(ids, (std::vector<std::int32_t>{10, 11, 12, 13, 14, 15, 16, 17, 18, 19}));
  EXPECT_TRUE(p->IsEof());
  // A key iterator that stops leaves the path on that key; a start above
  // the end walks nothing.
  ids.clear();
  // The key callback stops before its third key, after 10 and 11 were read, and leaves the path on
  // that third key.
  e->Iterate(trans.get(), p.get(), nullptr,
             [&](void*, TnxRefNr, PnxKeyBuffer) { return ids.size() == 2 ? kirStop : kirContinue; }, collect,
             nullptr, start, end, nullptr, nullptr, false);
  EXPECT_EQ(ids, (std::vector<std::int32_t>{10, 11}));
  ASSERT_TRUE(p->IsOnKey());
  ids.clear();
  e->IterateBackward(trans.get(), p.get(), nullptr, {}, collect, nullptr, end, start, nullptr, nullptr, false);
  EXPECT_TRUE(ids.empty());
  EXPECT_TRUE(p->IsBof());
  // Without a record engine the walk is refused before anything moves.
  TnxBaseRecordEngine* records = e->ieRecordEngine;
  // The record engine is taken away only for this check and put back right after.
  e->ieRecordEngine = nullptr;
  expectFails(12289, [&] { e->Iterate(trans.get(), p.get(), nullptr, {}, collect, nullptr, start, end, nullptr, nullptr, false); });
  e->ieRecordEngine = records;
  trans->Commit();
}

// A walk whose callback adds records to the same table (INSERT ... SELECT
// from one table): every entry there when the walk began is met exactly
// once, wherever the new keys land (before the walk's entry in its leaf, just
// after it, at either end, splitting leaves), in both directions and for the
// keyed and the keyless tree.
TEST_F(IndexPathTest, AWalkWhoseCallbackInsertsMeetsEveryEarlierEntryOnce) {
  // 1200 rows with IDs 0, 10, ..., 11990.
  constexpr std::int32_t kRows = 1200, kStep = 10;
  struct Case {
    const char* what;
    std::int32_t (*added)(std::int32_t);  // the key added for original key k
  };
  // Every added key is either negative, at least 1000000, or not a multiple of 10. An added record
  // is therefore never taken for an original and never adds more.
  const Case cases[] = {
      {"before the entry", [](std::int32_t k) { return k - 3; }},
      {"just after the entry", [](std::int32_t k) { return k + 3; }},
      {"at the front", [](std::int32_t k) { return -1 - k; }},
      {"at the end", [](std::int32_t k) { return 1000000 + k; }},
  };
  // An empty engine name means the default keyed tree.
  for (const char16_t* engineName : {u"", u"KeylessBStarTree"})
    for (const bool backward : {false, true})
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (backward ? " backward " : " forward ") +
                     (engineName[0] ? "keyless" : "keyed"));
        // A new table for each case. The end of the loop body removes it again.
        createIndexed({{u"ID", idNone, {0}, nbTop, engineName}});
        TnxBaseIndexEngine* e = indices_->biseGetIndex(0);
        TnxOwned<TestTransaction> trans(newTransaction());
        auto add = [&](std::int32_t aID) {
          std::vector<std::uint8_t> r = record(aID, "x");
          TnxRefNr refNr = 0;
          table_->records->AddRecord(trans.get(), refNr, r.data());
          ASSERT_EQ(indices_->InsertKeys(trans.get(), refNr, r.data(), nullptr), 0);
        };
        for (std::int32_t i = 0; i < kRows; ++i) add(i * kStep);
        std::map<std::int32_t, int> met;
        std::vector<std::int32_t> order;
        auto visit = [&](void*, TnxRefNr, PnxRecordBuffer aRecord) {
          std::int32_t id;
          std::memcpy(&id, aRecord, 4);
          order.push_back(id);
          // Only original IDs, the multiples of 10 from 0 to 11990, count as met, and each adds
          // one record on its first visit.
          const bool original = id >= 0 && id < kRows * kStep && id % kStep == 0;
          if (original && ++met[id] == 1) add(c.added(id));
          // A cap on visits so that a walk that keeps meeting new records still ends.
          return order.size() > 4u * kRows ? rirStop : rirContinue;
        };
        TnxOwned<TnxBaseIndexPath> p(e->CreateIndexPath());
        std::vector<std::uint8_t> buffer(record(0, "").size());
        const TnxRangeInfo open{};
        if (backward)
          e->IterateBackward(trans.get(), p.get(), buffer.data(), {}, visit, nullptr, open, open, nullptr, nullptr, false);
        else
          e->Iterate(trans.get(), p.get(), buffer.data(), {}, visit, nullptr, open, open, nullptr, nullptr, false);
        EXPECT_EQ(met.size(), static_cast<std::size_t>(kRows));
        EXPECT_TRUE(std::all_of(met.begin(), met.end(), [](const auto& m) { return m.second == 1; }));
        // In index order throughout.
        for (std::size_t k = 1; k < order.size(); ++k)
          ASSERT_TRUE(backward ? order[k - 1] > order[k] : order[k - 1] < order[k]) << k;
        trans->Rollback();
        // The path belongs to the engine, so it goes before the indices engine, the block access
        // and the table.
        p.reset();  // before the engine it belongs to
        indices_.reset();
        indexAccess_.reset();
        closeAll();
        tables_.clear();
        // Removes the file so the next case's createIndexed starts empty.
        fs_.remove("/db/t.nx1");
      }
}

// Walks over ranges of a duplicates index spread over many leaves: each
// end inclusive or exclusive, in both directions, on a partial key, ends
// before the first and past the last key, and empty ranges. The walk must
// give exactly the records of the range in index order.
TEST_F(IndexPathTest, IterateGivesExactlyTheRangeOverManyLeaves) {
  // Duplicates are allowed, and the key is ID then name.
  createIndexed({{u"ByID", idAll, {0, 1}}});
  TnxStaticKeyBstarTreeIndexEngine* e = engine();
  TnxOwned<TestTransaction> trans(newTransaction());
  std::vector<std::pair<std::int32_t, std::string>> model;
  for (std::int32_t i = 0; i < 600; ++i) {
    // 7 and 40 share no factor, so (i*7) % 40 takes every ID 0 to 39, each 15 times in 600 rows.
    const std::int32_t id = (i * 7) % 40;
    const std::string name = "n" + std::to_string(i);
    std::vector<std::uint8_t> r = record(id, name);
    TnxRefNr refNr = 0;
    table_->records->AddRecord(trans.get(), refNr, r.data());
    ASSERT_EQ(indices_->InsertKeys(trans.get(), refNr, r.data(), nullptr), 0);
    model.emplace_back(id, name);
  }
  struct Case {
    std::optional<std::int32_t> lo, hi;  // none: that end is open
    bool loExclusive, hiExclusive, backward;
  };
  // For example, 15 exclusive to 15, 16 to 15, and 41 to 50 (past the largest ID 39) must give
  // nothing. -5 to 3 starts before the first key.
  const Case cases[] = {
      {10, 20, false, false, false}, {10, 20, true, true, false},  {10, 20, false, true, false},
      {10, 20, false, false, true},  {10, 20, true, true, true},   {10, 20, true, false, true},
      {-5, 3, false, false, false},  {-5, 3, false, false, true},  {37, 100, false, false, false},
      {37, 100, true, false, true},  {15, 15, false, false, false}, {15, 15, false, false, true},
      {15, 15, true, false, false},  {16, 15, false, false, false}, {41, 50, false, false, false},
      {std::nullopt, 12, false, true, false}, {28, std::nullopt, false, false, true},
  };
  const std::size_t length = record(0, "").size();
  for (const Case& c : cases) {
    // Keys with no name and the second member set to 1: the expected model compares only the ID,
    // so each bound covers every name of its ID.
    const std::vector<std::uint8_t> lo = key(0, c.lo.value_or(0), std::nullopt), hi = key(0, c.hi.value_or(0), std::nullopt);
    const TnxRangeInfo start{lo.data(), 1, 0, c.loExclusive, c.lo.has_value()};
    const TnxRangeInfo end{hi.data(), 1, 0, c.hiExclusive, c.hi.has_value()};
    std::vector<std::pair<std::int32_t, std::string>> walked;
    auto collect = [&](void*, TnxRefNr, PnxRecordBuffer aRecord) {
      std::int32_t id;
      std::memcpy(&id, aRecord, 4);
      const std::uint8_t* name = aRecord + table_->dict->FieldsDescriptor()->Fields(1)->fdOffset;
      walked.emplace_back(id, std::string(reinterpret_cast<const char*>(name) + 1, name[0]));
      return rirContinue;
    };
    TnxOwned<TnxStaticKeyBstarTreeIndexPath> p = newPath();
    std::vector<std::uint8_t> buffer(length);
    if (c.backward)
      e->IterateBackward(trans.get(), p.get(), nullptr, {}, collect, nullptr, start, end, nullptr, nullptr, false);
    else
      e->Iterate(trans.get(), p.get(), buffer.data(), {}, collect, nullptr, start, end, nullptr, nullptr, false);
    std::vector<std::pair<std::int32_t, std::string>> expected;
    for (const auto& m : model) {
      // The model keeps a row when it is past the lower end and short of the upper end, each end
      // open, inclusive or exclusive as the case says.
      const bool above = !c.lo || (c.loExclusive ? m.first > *c.lo : m.first >= *c.lo);
      const bool below = !c.hi || (c.hiExclusive ? m.first < *c.hi : m.first <= *c.hi);
      if (above && below) expected.push_back(m);
    }
    const std::string what = std::to_string(c.lo.value_or(-99)) + (c.loExclusive ? "<" : "<=") + ".." +
                             (c.hiExclusive ? "<" : "<=") + std::to_string(c.hi.value_or(99)) +
                             (c.backward ? " backward" : " forward");
    // In index order: IDs never go back against the walk.
    for (std::size_t k = 1; k < walked.size(); ++k)
      ASSERT_TRUE(c.backward ? walked[k - 1].first >= walked[k].first : walked[k - 1].first <= walked[k].first) << what;
    std::sort(walked.begin(), walked.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(walked, expected) << what;
    // A walk that ran to its range's end leaves the path at Bof going back or at Eof going
    // forward.
    EXPECT_TRUE(c.backward ? p->IsBof() : p->IsEof()) << what;
  }
  trans->Commit();
}

// An engine whose deletes can be made to fail, to break an undo.
class FailingDeleteEngine : public TnxStaticKeyBstarTreeIndexEngine {
  PL_CLASS_INFO_DECL()
 public:
  using TnxStaticKeyBstarTreeIndexEngine::TnxStaticKeyBstarTreeIndexEngine;
  // One flag for every instance, switched by the test around the one call that must fail.
  static inline bool failDeletes = false;
  bool DeleteKey(TnxBaseTransaction* aTrans, const void* aKey, TnxRefNr aRefNr, TnxRefNr aCacheRefNr,
                 TnxBaseIndexPath* aPath) override {
    // While the flag is set, a delete answers false and leaves the tree unchanged.
    return !failDeletes && TnxStaticKeyBstarTreeIndexEngine::DeleteKey(aTrans, aKey, aRefNr, aCacheRefNr, aPath);
  }
};
inline constexpr TnxSubEngineClassFuncs kFailingFuncs{&FailingDeleteEngine::GetList, &FailingDeleteEngine::CheckDictionary,
                                                     &FailingDeleteEngine::CheckEngineDescriptor, nullptr};
PL_CLASS_INFO_IMPL_TABLE(FailingDeleteEngine, TnxStaticKeyBstarTreeIndexEngine, "FailingDeleteEngine", nullptr,
                         platform::bindClassTable(kFailingFuncs))

TEST_F(IndexPathTest, FailedUndoCorruptsTheTransaction) {
  // Registers the engine under "FailingDelete", with a factory that builds the subclass.
  TnxBaseIndexEngine::RegisterIndexEngine(
      FailingDeleteEngine::staticClassInfo(), "FailingDelete",
      {[](TnxBaseIndicesEngine* aIndices, TnxIndexDescriptor* aDescriptor, TnxBaseKeyEngine* aKeys) -> TnxBaseIndexEngine* {
        return platform::create<FailingDeleteEngine>(aIndices, aDescriptor, aKeys);
      }});
  // Index 0 uses the failing engine and allows duplicates. Index 1 is unique on the same ID.
  createIndexed({{u"ByID", idAll, {0}, nbTop, u"FailingDelete"}, {u"UniqueID", idNone, {0}}});
  TnxOwned<TestTransaction> trans(newTransaction());
  std::vector<std::uint8_t> first = record(7, "a"), second = record(7, "b");
  ASSERT_EQ(indices_->InsertKeys(trans.get(), 1, first.data(), nullptr), 0);
  FailingDeleteEngine::failDeletes = true;
  // Index 0 takes the second 7, and the unique index refuses it. Undoing index 0 needs a delete,
  // which fails, so the transaction ends in state 15443.
  EXPECT_EQ(indices_->InsertKeys(trans.get(), 2, second.data(), nullptr), 9729);
  FailingDeleteEngine::failDeletes = false;
  EXPECT_EQ(trans->CheckState(), 15443);
  trans->Rollback();
  // The engines go away before the class is unregistered.
  indices_.reset();
  TnxBaseIndexEngine::UnregisterIndexEngine(FailingDeleteEngine::staticClassInfo());
}

// Long keys get larger blocks; beyond 64 KB the index is refused.
TEST_F(IndexPathTest, DescriptorCheckRaisesTheBlockSize) {
  struct Case {
    std::int32_t units;
    TnxBlockSize size;  // nxbs4k also marks the refused case below
    bool refused;
  };
  // 100 units keep 4 KB blocks, 2000 need 16 KB, and 20000 exceed any block size and are refused.
  for (const Case c : {Case{100, nxbs4k, false}, Case{2000, nxbs16k, false}, Case{20000, nxbs4k, true}}) {
    TnxOwned<TnxServerDataDict> dict(platform::create<TnxServerDataDict>());
    dict->FieldsDescriptor()->AddField(u"W", u"", nxtWideString, c.units, 0, false);
    TnxMainIndicesDescriptor* list = dict->EnsureIndicesDescriptor();
    // The dictionary's default index is dropped, so only the wide one is checked.
    list->RemoveIndex(u"Sequential Access Index");
    platform::objectAs<TnxCompKeyDescriptor>(list->AddIndex(u"Wide", 0, idNone, u"")->KeyDescriptor())->Add(0);
    if (c.refused) {
      expectFailsWith(15494, "Maximum key size has been exceeded. Index: #0 Wide",
                      [&] { TnxBaseIndicesEngine::CheckValidBaseFromDescriptor(list); });
    } else {
      TnxBaseIndicesEngine::CheckValidBaseFromDescriptor(list);
      // The check raises the file's block size in the dictionary to fit the key.
      EXPECT_EQ(dict->FilesDescriptor()->Files(0)->BlockSize(), c.size) << c.units;
    }
  }
  TnxOwned<TnxServerDataDict> dict(platform::create<TnxServerDataDict>());
  // An engine name that no engine is registered under.
  dict->EnsureIndicesDescriptor()->SetIndicesEngine(u"NoSuchEngine");
  expectFailsWith(15503, "Unknown indices engine: \"NoSuchEngine\"",
                  [&] { TnxBaseIndicesEngine::CheckValidBaseFromDescriptor(dict->IndicesDescriptor()); });
}

// The checker finds an index whose header disagrees with its tree.
TEST_F(IndexPathTest, CheckerFindsAWrongKeyCount) {
  createIndexed({{u"Both", idNone, {1, 0}}});
  {
    TnxOwned<TestTransaction> t(newTransaction());
    for (std::int32_t id = 0; id < 100; ++id) insert(t.get(), 0, id, "n", id + 1);
    t->Commit();
  }
  EXPECT_EQ(checkFile(), "");
  {
    TnxOwned<TestTransaction> t(newTransaction());
    // Opened with both flags set, unlike the read-only header accesses elsewhere, so that the
    // count can be written.
    TnxOwned<TnxBaseIndexHeaderAccess> header(engine()->CreateHeaderAccess(t.get(), true, true, 0, 0));
    // The tree holds 100 keys, but the header now claims 99.
    header->SetIndexKeyCount(99);
    header.reset();
    t->Commit();
  }
  EXPECT_NE(checkFile().find("header says 99 keys"), std::string::npos);
  // The file stays with the wrong count and is put in uncheckedFiles_.
  uncheckedFiles_.insert("/db/t.nx1");
}

}  // namespace
}  // namespace nxtest
