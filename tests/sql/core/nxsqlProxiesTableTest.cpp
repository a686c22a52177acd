// The table proxy over cursors of the real server engine: creation, reading
// and writing records, batches of 512 records, key ranges, the index choice
// and the index questions, iteration and destroy notifications.
#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <functional>
#include <set>
#include <thread>

#include "nxTestClock.h"
#include "nxllTestLog.h"
#include "nxsqlProxiesTestSupport.h"

namespace {

using nxtest::addIndex;
using nxtest::proxyDictionary;
using platform::Variant;

// Field numbers of "t".
constexpr std::int32_t kA = 0, kB = 1, kS = 2, kAI = 3;

// "t": a, b Int32; s NullString(10); ai AutoInc. Indexes: the sequential
// index (0), "ByA" (1) and "ByAB" over (a, b) (2) with duplicates, "ByS"
// unique (3).
TnxServerDataDict* tableTDictionary() {
  // Builds the dictionary for "t". Each addIndex call takes the next index number after the
  // sequential index at 0, so the call order fixes ByA as 1, ByAB as 2 and ByS as 3;
  // GetCurrentIndexIndex and IndexName later rely on these numbers.
  TnxServerDataDict* dict =
      proxyDictionary({{u"a", nxtInt32}, {u"b", nxtInt32}, {u"s", nxtNullString, 10}, {u"ai", nxtAutoInc}});
  addIndex(dict, u"ByA", idAll, {kA});
  addIndex(dict, u"ByAB", idAll, {kA, kB});
  // Under idNull the posts rule out a second row with s "x", but the range fixture posts fourteen
  // rows that all leave s NULL, so repeated NULLs are accepted.
  addIndex(dict, u"ByS", idNull, {kS});
  return dict;
}

class TableProxyTest : public nxtest::ProxyTest {
 protected:
  // Each test starts from a freshly built, empty "t" and an open proxy. If the open fails, the
  // ASSERT ends the test before t_ is used.
  void SetUp() override {
    ProxyTest::SetUp();
    Build(u"t", tableTDictionary());
    t_ = Open(u"t");
    ASSERT_NE(t_, nullptr);
  }
  // Posts a row; a NULL variant leaves the field NULL.
  TnxResult AddRow(TnxSqlTableProxy* aTable, const Variant& a, const Variant& b, const Variant& s = Variant(),
                   bool aChecked = false) {
    // Insert must come first so that the three SetValue calls fill a new record. Post(false)
    // raises on failure; Post(true) returns the server's code, as
    // AFailedPostRaisesUnlessTheCallerChecks shows.
    aTable->Insert();
    aTable->FieldNC(kA)->SetValue(a, false, true);
    aTable->FieldNC(kB)->SetValue(b, false, true);
    aTable->FieldNC(kS)->SetValue(s, false, true);
    return aTable->Post(aChecked);
  }
  // (a, b) of the rows the proxy reads from First on, "N" for NULL.
  std::vector<std::string> Rows(TnxSqlTableProxy* aTable) {
    std::vector<std::string> rows;
    // The loop always restarts at First and stops when Next returns false, so it leaves the proxy
    // past the last row of the active range and index.
    for (bool ok = aTable->First(); ok; ok = aTable->Next()) {
      const Variant a = aTable->FieldNC(kA)->GetValue(), b = aTable->FieldNC(kB)->GetValue();
      rows.push_back((a.isNull() ? "N" : std::to_string(a.toInt32())) + "," +
                     (b.isNull() ? "N" : std::to_string(b.toInt32())));
    }
    return rows;
  }
  // A second cursor sees only what has reached the server. The batch tests use it to tell held
  // posts from flushed ones. The proxy is freed before returning, so nothing leaks between calls.
  std::uint32_t CountOnOtherCursor() {
    TnxSqlTableProxy* other = Open(u"t");
    const std::uint32_t count = other->GetRecordCount();
    Free(other);
    return count;
  }

  TnxSqlTableProxy* t_ = nullptr;
};

TEST_F(TableProxyTest, CreationMakesOneFieldProxyPerFieldAndEmptyBuffers) {
  EXPECT_EQ(t_->FieldCount(), 4);
  EXPECT_EQ(t_->Name(), u"t");
  EXPECT_EQ(t_->RecordLen(), t_->FieldsDescriptor()->RecordLength());
  for (std::int32_t i = 0; i < t_->FieldCount(); ++i) {
    EXPECT_EQ(t_->FieldNC(i)->Index(), i);
    EXPECT_EQ(t_->FieldNC(i)->OwnerTable(), t_);
    EXPECT_TRUE(t_->FieldNC(i)->IsNull()) << i;
  }
  // The lookup ignores letter case, so "AI" finds field "ai"; an unknown name gives nullptr rather
  // than raising.
  EXPECT_EQ(t_->FieldByName(u"AI"), t_->FieldNC(kAI));
  EXPECT_EQ(t_->FieldByName(u"nope"), nullptr);
  EXPECT_FALSE(t_->IsReadOnly());
  // The table's own spelling wins over the caller's when they differ only in case.
  TnxSqlTableProxy* upper = Proxy(OpenCursor(u"t"), u"T");
  EXPECT_EQ(upper->Name(), u"t");
  TnxSqlTableProxy* readOnly = Open(u"t", omReadOnly);
  EXPECT_TRUE(readOnly->IsReadOnly());
}

TEST_F(TableProxyTest, ExtractedFieldDefinitionsDescribeEachField) {
  // TnxOwned frees the list at the end of the test. The list is separate from the proxy's own
  // field proxies.
  TnxOwned<TnxSqlFieldDefList> defs(t_->ExtractFieldDef());
  ASSERT_EQ(defs->Count(), 4);
  const std::pair<const char16_t*, TnxFieldType> expected[] = {
      {u"a", nxtInt32}, {u"b", nxtInt32}, {u"s", nxtNullString}, {u"ai", nxtAutoInc}};
  for (std::int32_t i = 0; i < 4; ++i) {
    const TnxSqlFieldDefProxyRec* def = defs->GetField(i);
    EXPECT_EQ(def->fdName, expected[i].first);
    EXPECT_EQ(def->fdType, expected[i].second);
    // Every field gets the same increment start and step and the same required and internal flags,
    // whether or not it is an auto-increment field.
    EXPECT_EQ(def->fdIncStart, 1);
    EXPECT_EQ(def->fdIncStep, 1);
    EXPECT_FALSE(def->fdRequired);
    EXPECT_FALSE(def->fdInternalField);
  }
  // Only the NullString keeps the size given in the dictionary (10); the other three fields were
  // declared without units.
  EXPECT_EQ(defs->GetField(2)->fdUnits, 10);
}

TEST_F(TableProxyTest, HiddenFieldsAreNotVisible) {
  struct Case {
    std::vector<bool> hidden;
    std::int32_t visible;
    std::int32_t first;  // -1: "No visible fields in table"
  };
  // The hidden list gives the fdNoClientAccess flag of x and y. With only y visible, the first
  // visible field is 1; with both hidden, FirstVisibleField must raise.
  const Case cases[] = {{{false, false}, 2, 0}, {{true, false}, 1, 1}, {{true, true}, 0, -1}};
  std::int32_t n = 0;
  for (const Case& c : cases) {
    // Each case gets its own table name (h0, h1, h2), so every Build starts from a new dictionary.
    const nxString name = u"h" + platform::fromUtf8(std::to_string(n++));
    TnxServerDataDict* dict = proxyDictionary({{u"x", nxtInt32}, {u"y", nxtInt32}});
    for (std::size_t i = 0; i < c.hidden.size(); ++i)
      dict->FieldsDescriptor()->Fields(std::int32_t(i))->fdNoClientAccess = c.hidden[i];
    Build(name, dict);
    TnxSqlTableProxy* table = Open(name);
    EXPECT_EQ(table->VisibleFieldCount(), c.visible);
    if (c.first >= 0) {
      EXPECT_EQ(table->FirstVisibleField(), table->FieldNC(c.first));
    } else {
      try {
        table->FirstVisibleField();
        // This line is reached only if FirstVisibleField returned instead of raising.
        ADD_FAILURE();
      } catch (const EnxInternalSQLException& e) {
        EXPECT_NE(e.Message().find(u"No visible fields in table"), nxString::npos);
      }
    }
  }
}

TEST_F(TableProxyTest, NonStrictAssignmentFollowsTheSessionOption) {
  EXPECT_FALSE(t_->UseNonStrictAssignment());
  // The option is set on the session after t_ was opened. The check on the next line uses a proxy
  // opened afterwards, so it only says that new proxies pick the option up.
  ASSERT_EQ(static_cast<TnxExtendableServerObject*>(session_)->esoOptionSet(u"NONSTRICTASSIGNMENT", u"1"), 0);
  TnxSqlTableProxy* other = Open(u"t");
  EXPECT_TRUE(other->UseNonStrictAssignment());
}

TEST_F(TableProxyTest, FieldIndexOutsideTheListIsARangeError) {
  EXPECT_EQ(t_->FieldC(3), t_->FieldNC(3));
  // FieldC checks both ends: 4 equals FieldCount and -1 is below zero. The message carries the
  // index it was given.
  for (std::int32_t index : {4, -1}) {
    try {
      t_->FieldC(index);
      ADD_FAILURE() << index;
    } catch (const platform::RangeError& e) {
      EXPECT_EQ(std::string(e.what()), "Field Index out of range (" + std::to_string(index) + ")");
    }
  }
}

TEST_F(TableProxyTest, FirstOnAnEmptyTableFindsNothing) {
  // On an empty table First and Last both return false, and the proxy reports no record, record ID
  // 0, an empty range and a count of 0.
  EXPECT_FALSE(t_->First());
  EXPECT_TRUE(t_->HasNoRecord());
  EXPECT_EQ(t_->GetCurrentRecordID(), 0);
  EXPECT_FALSE(t_->Last());
  EXPECT_TRUE(t_->RangeIsEmpty());
  EXPECT_EQ(t_->GetRecordCount(), 0u);
}

// Another session's transaction holds "t" exclusively: every walk raises the
// cursor's lock time-out instead of reading as "no more records"; once the
// transaction ends the same walks see all rows.
TEST_F(TableProxyTest, AWalkBlockedByAnotherSessionRaisesTheLockTimeOut) {
  // The rows are posted before the other session takes its lock; the checks after the rollback
  // expect all ten.
  for (std::int32_t a = 1; a <= 10; ++a) ASSERT_EQ(AddRow(t_, Variant(a), Variant(a)), 0);
  t_->SetIndex(u"ByA");
  TnxAbstractSession* other = nullptr;
  ASSERT_EQ(engine_->SessionOpen(other, u"user", u"pw", u"other", 0), 0);
  TnxAbstractDatabase* otherDb = nullptr;
  ASSERT_EQ(other->DatabaseOpen(otherDb, u"Path", u"/data/db", nullptr, omReadWrite, smShared, 0), 0);
  auto* holderDb = static_cast<TnxServerDatabase*>(otherDb);
  TnxAbstractCursor* opened = nullptr;
  // A second session's own database and cursor on "t". The lock is taken through this cursor's
  // transaction, not through t_'s.
  ASSERT_EQ(holderDb->CursorOpen(opened, u"t", u"", omReadWrite, smShared, 0, u"", -1, true, {}, 500, nullptr), 0);
  auto* holder = static_cast<TnxServerTableCursor*>(opened);
  ASSERT_EQ(holderDb->TransContext()->TransactionStart(false, false), 0);
  // While this content lock is held and the transaction stays open, every read of "t" through t_
  // below has to wait and then time out.
  ASSERT_EQ(holder->sbcBeginContentLock(true, false, false), 0);
  // A statement reads inside a transaction of its own session.
  ASSERT_EQ(db_->TransContext()->TransactionStart(false, false), 0);

  struct Walk {
    const char* name;
    std::function<void()> run;
  };
  // Each walk reaches the table through a different method. Next and Prior first move the cursor
  // to an end, so that the single step must read a record.
  const std::vector<Walk> walks = {
      {"First", [&] { t_->First(); }},
      {"Last", [&] { t_->Last(); }},
      {"Next", [&] {
         t_->GetCursor()->sbcSetToBegin();
         t_->Next();
       }},
      {"Prior", [&] {
         t_->GetCursor()->sbcSetToEnd();
         t_->Prior();
       }},
      {"RangeIsEmpty", [&] {
         t_->SetRange1(Variant(3));
         t_->RangeIsEmpty();
       }},
      {"GetRecordCount", [&] { t_->GetRecordCount(); }},
      {"Iterate", [&] { t_->Iterate([](void*) { return true; }, nullptr, false, true); }},
      {"Iterate backward", [&] { t_->Iterate([](void*) { return true; }, nullptr, true, false); }},
      {"IterateIndex", [&] { t_->IterateIndex([](void*, std::int64_t, const std::uint8_t*) { return true; }, nullptr); }},
  };
  // Every walk must raise EnxSqlTableProxyException with the lock time-out code, not return false
  // as if the table were empty. It must also leave no current record behind.
  for (const Walk& w : walks) {
    try {
      w.run();
      ADD_FAILURE() << w.name << " did not raise";
    } catch (const EnxSqlTableProxyException& e) {
      EXPECT_EQ(e.ErrorCode(), nxErrLockTimeout) << w.name;
    }
    EXPECT_TRUE(t_->HasNoRecord()) << w.name;
  }

  // The rollback releases the content lock. The holder's cursor, database and session are then
  // freed in that order, each before its owner.
  ASSERT_EQ(holderDb->TransContext()->TransactionRollback(), 0);
  TnxAbstractServerObject::Free(holder);
  TnxAbstractServerObject::Free(holderDb);
  TnxAbstractServerObject::Free(other);
  // The RangeIsEmpty walk above left a range on a = 3, so it must be cleared before all ten rows
  // can be counted.
  t_->ClearRange();
  EXPECT_EQ(Rows(t_).size(), 10u);
  t_->SetRange1(Variant(3));
  EXPECT_FALSE(t_->RangeIsEmpty());
  t_->ClearRange();
  EXPECT_EQ(t_->GetRecordCount(), 10u);
  int visited = 0, keys = 0;
  // The callback returns ++visited > 0, which is always true, so both walks run to the end: ten
  // records and ten keys.
  t_->Iterate([&](void*) { return ++visited > 0; }, nullptr, false, true);
  t_->IterateIndex([&](void*, std::int64_t, const std::uint8_t*) { return ++keys > 0; }, nullptr);
  EXPECT_EQ(visited, 10);
  EXPECT_EQ(keys, 10);
  // Ends the transaction that t_'s reads ran inside since the walks began.
  ASSERT_EQ(db_->TransContext()->TransactionCommit(), 0);
}

TEST_F(TableProxyTest, PostedRowsReadBackAndAreUpdatedAndDeletedByRecordID) {
  t_->SetIndex(u"ByA");
  // The rows are posted out of order (3, 1, 2). Rows on the next line returns them sorted because
  // ByA is active.
  for (std::int32_t a : {3, 1, 2}) ASSERT_EQ(AddRow(t_, Variant(a), Variant(a * 10)), 0);
  EXPECT_EQ(Rows(t_), (std::vector<std::string>{"1,10", "2,20", "3,30"}));
  EXPECT_TRUE(t_->Last());
  EXPECT_EQ(t_->FieldNC(kA)->GetValue().toInt32(), 3);
  EXPECT_TRUE(t_->Prior());
  EXPECT_EQ(t_->FieldNC(kA)->GetValue().toInt32(), 2);
  const std::int64_t id2 = t_->GetCurrentRecordID();
  EXPECT_NE(id2, 0);
  // From the row with a = 2, the first Next reaches a = 3 and the second fails, so the && gives
  // false and the proxy ends at Eof.
  EXPECT_FALSE(t_->Next() && t_->Next());
  EXPECT_TRUE(t_->Eof());
  EXPECT_EQ(t_->GetRecordCount(), 3u);

  // Re-read by id with a write lock, change, write back.
  ASSERT_EQ(t_->GetRecordByID(id2, nxltWriteLock), 0);
  EXPECT_EQ(t_->FieldNC(kB)->GetValue().toInt32(), 20);
  t_->FieldNC(kB)->SetValue(Variant(21), false, true);
  ASSERT_EQ(t_->Update(), 0);
  // NullRecord clears only the proxy's buffer. Reading id2 again directly afterwards proves that
  // 21 was stored, not just left in the buffer.
  t_->NullRecord();
  EXPECT_TRUE(t_->FieldNC(kB)->IsNull());
  ASSERT_EQ(t_->GetRecordByIDDirect(id2), 0);
  EXPECT_EQ(t_->FieldNC(kB)->GetValue().toInt32(), 21);
  ASSERT_EQ(t_->GetRecordByID(id2, nxltWriteLock), 0);
  ASSERT_EQ(t_->Delete(), 0);
  EXPECT_EQ(Rows(t_), (std::vector<std::string>{"1,10", "3,30"}));
  // After Delete, a direct read of the deleted ID returns a nonzero code rather than 0.
  EXPECT_NE(t_->GetRecordByIDDirect(id2), 0);
  // Empty removes every record, including the two still left.
  t_->Empty();
  EXPECT_EQ(t_->GetRecordCount(), 0u);
}

TEST_F(TableProxyTest, PostGivesTheAutoIncrementToBothDatabases) {
  // Before any post, the database proxy has no last auto-increment value (NULL).
  EXPECT_TRUE(proxy_->LastAutoincValue().isNull());
  ASSERT_EQ(AddRow(t_, Variant(1), Variant(1)), 0);
  EXPECT_EQ(proxy_->LastAutoincValue().toInt64(), 1);
  ASSERT_EQ(AddRow(t_, Variant(2), Variant(1)), 0);
  EXPECT_EQ(proxy_->LastAutoincValue().toInt64(), 2);
  // Each Post passes the new auto-increment value both to the database proxy (as a Variant) and to
  // the server database (as an unsigned 32-bit number).
  EXPECT_EQ(db_->LastAutoInc(), 2u);
  ASSERT_TRUE(t_->Last());
  EXPECT_EQ(t_->FieldNC(kAI)->GetValue().toInt64(), 2);
  // INSERT posts without defaults: the value is remembered all the same.
  for (const std::int64_t a : {3, 4}) {
    t_->Insert();
    t_->FieldNC(kA)->SetValue(Variant(a), false, true);
    ASSERT_EQ(t_->PostNoDefaults(), 0);
    EXPECT_EQ(proxy_->LastAutoincValue().toInt64(), a);
    EXPECT_EQ(db_->LastAutoInc(), std::uint32_t(a));
  }
}

TEST_F(TableProxyTest, AFailedPostRaisesUnlessTheCallerChecks) {
  // The first row takes s "x", so any later row with s "x" breaks the ByS index.
  ASSERT_EQ(AddRow(t_, Variant(1), Variant(1), Variant(u"x")), 0);
  try {
    // With the default unchecked Post, the key violation arrives as an
    // EnxSqlDatabaseProxyException carrying nxErrKeyViolation.
    AddRow(t_, Variant(2), Variant(2), Variant(u"x"));
    ADD_FAILURE() << "a duplicate key posted";
  } catch (const EnxSqlDatabaseProxyException& e) {
    EXPECT_EQ(e.ErrorCode(), nxErrKeyViolation);
  }
  // The same duplicate, posted checked, returns the code instead. Neither failed post adds a row,
  // so the count stays 1.
  EXPECT_EQ(AddRow(t_, Variant(2), Variant(2), Variant(u"x"), true), nxErrKeyViolation);
  EXPECT_EQ(t_->GetRecordCount(), 1u);
}

TEST_F(TableProxyTest, BatchPostsInsertFiveHundredTwelveAtATime) {
  struct Case {
    bool cancel;
    std::uint32_t atEnd;
  };
  // With cancel false, EndBatchPostMode flushes the 513th held record, giving 513. With cancel
  // true, that record is dropped and only the 512 flushed by the 513th post remain.
  for (const Case c : {Case{false, 513}, Case{true, 512}}) {
    SCOPED_TRACE(c.cancel);
    // Empty lets the second case start again from zero rows after the first case's 513.
    t_->Empty();
    t_->BeginBatchPostMode();
    for (std::int32_t i = 1; i <= 512; ++i) ASSERT_EQ(AddRow(t_, Variant(i), Variant(i)), 0);
    EXPECT_EQ(CountOnOtherCursor(), 0u) << "nothing before the 513th post";
    // The 513th post makes the proxy send the 512 held records to the server. The new record then
    // waits in the next batch, as the next count of 512 shows.
    ASSERT_EQ(AddRow(t_, Variant(513), Variant(0)), 0);
    EXPECT_EQ(CountOnOtherCursor(), 512u);
    t_->EndBatchPostMode(c.cancel);
    EXPECT_EQ(CountOnOtherCursor(), c.atEnd);
    EXPECT_FALSE(t_->InBatchPostMode());
  }
  // The flushed records got their defaults and auto-increment values.
  t_->SetIndex(u"ByA");
  ASSERT_TRUE(t_->Last());
  EXPECT_NE(t_->FieldNC(kAI)->GetValue().toInt64(), 0);
}

TEST_F(TableProxyTest, AFailedFlushRaisesWithTheServersCode) {
  // Posted outside batch mode, so s "x" is already on the server.
  ASSERT_EQ(AddRow(t_, Variant(7), Variant(0), Variant(u"x")), 0);
  t_->BeginBatchPostMode();
  // Inside batch mode the duplicate is only held, so Post returns 0 even though the key is already
  // taken.
  ASSERT_EQ(AddRow(t_, Variant(8), Variant(1), Variant(u"x")), 0);
  try {
    // The duplicate is found only when EndBatchPostMode flushes. The proxy raises with a nonzero
    // server code, leaves batch mode all the same and does not store the held row.
    t_->EndBatchPostMode(false);
    ADD_FAILURE() << "the duplicate went in";
  } catch (const EnxSqlDatabaseProxyException& e) {
    EXPECT_NE(e.ErrorCode(), 0);
  }
  EXPECT_FALSE(t_->InBatchPostMode());
  EXPECT_EQ(t_->GetRecordCount(), 1u);
}

// The clock is the test's from before the engine starts.
class TableProxyClockTest : public TableProxyTest {
 protected:
  // As a member, the test clock is constructed with the fixture, so before SetUp runs.
  nxtest::TestClock clock_;
};

TEST_F(TableProxyClockTest, BatchedPostsMeetTheDeadlineOnlyAtAFlush) {
  t_->BeginBatchPostMode();
  // Sets a 20-unit deadline, and the 40-unit advance on the next line moves the clock past it
  // before any batched post.
  nxSetTimeout(20, true);
  nxtest::TestClock::Advance(40);  // the deadline has passed
  // The first 512 posts are held in the batch and none of them checks the deadline, so all return
  // 0.
  for (std::int32_t i = 1; i <= 512; ++i) ASSERT_EQ(AddRow(t_, Variant(i), Variant(i)), 0) << "only appended";
  try {
    // The 513th post forces a flush to the server, which is where the expired deadline raises
    // EnxBaseException with code 15461.
    AddRow(t_, Variant(513), Variant(0));
    ADD_FAILURE() << "the expired deadline went unnoticed";
  } catch (const EnxBaseException& e) {
    EXPECT_EQ(e.ErrorCode(), 15461);
  }
  // The deadline is cleared before ending the batch, and the cancel drops the held records, so the
  // cleanup cannot raise again.
  nxSetTimeout(0, true);
  t_->EndBatchPostMode(true);
}

TEST_F(TableProxyTest, ATableWithABlobPostsStraightThrough) {
  Build(u"blobs", proxyDictionary({{u"id", nxtInt32}, {u"data", nxtBlob}}));
  TnxSqlTableProxy* blobs = Open(u"blobs");
  // A table with a blob field is put in batch mode like any other table.
  blobs->BeginBatchPostMode();
  blobs->Insert();
  blobs->FieldNC(0)->SetValue(Variant(1), false, true);
  ASSERT_EQ(blobs->Post(), 0);
  // The record is counted right after Post, while the proxy is still in batch mode, so it was not
  // held. Ending the batch then adds nothing.
  EXPECT_EQ(blobs->GetRecordCount(), 1u);
  blobs->EndBatchPostMode(false);
  EXPECT_EQ(blobs->GetRecordCount(), 1u);
}

// ----------------------------------------------------------------- ranges

class TableProxyRangeTest : public TableProxyTest {
 protected:
  void SetUp() override {
    TableProxyTest::SetUp();
    // a in 1..6 with b in 1..2, and two rows whose a is NULL.
    for (std::int32_t a = 1; a <= 6; ++a)
      for (std::int32_t b = 1; b <= 2; ++b) ASSERT_EQ(AddRow(t_, Variant(a), Variant(b), Variant(), true), 0);
    for (std::int32_t b = 1; b <= 2; ++b) ASSERT_EQ(AddRow(t_, Variant::null(), Variant(b), Variant(), true), 0);
    // Ranges below act on the composite key (a, b), where NULL a sorts before 1.
    t_->SetIndex(u"ByAB");
  }
};

TEST_F(TableProxyRangeTest, RangeSidesFromCountsNullsAndUnassignedValues) {
  const Variant none;
  struct Case {
    const char* what;
    std::vector<Variant> low, high;
    std::int32_t lowCount, highCount;
    bool inclLow, inclHigh;
    std::vector<std::string> rows;
  };
  // The first case has a low count of 0, so the 4 is ignored and the low side is open. The
  // inclusive high (2) then takes every key with a at or below 2, NULL keys included, giving six
  // rows.
  const std::vector<Case> cases = {
      {"low count 0: open low side", {Variant(4)}, {Variant(2)}, 0, 1, true, true,
       {"N,1", "N,2", "1,1", "1,2", "2,1", "2,2"}},
      {"NULL low bound, exclusive: NULL keys left out", {Variant::null()}, {Variant(1)}, 1, 1, false, true,
       {"1,1", "1,2"}},
      {"NULL low bound, inclusive", {Variant::null()}, {Variant(1)}, 1, 1, true, true, {"N,1", "N,2", "1,1", "1,2"}},
      {"unassigned low value: open", {none}, {Variant(1)}, 1, 1, false, true, {"N,1", "N,2", "1,1", "1,2"}},
      {"two fields each side", {Variant(2), Variant(2)}, {Variant(3), Variant(1)}, 2, 2, true, true,
       {"2,2", "3,1"}},
      // The key still spans both fields; the one left out is NULL and sorts first.
      {"trailing unassigned shortens the key", {Variant(5), none}, {Variant(6), none}, 2, 2, true, true,
       {"5,1", "5,2"}},
      {"exclusive limits", {Variant(2)}, {Variant(4)}, 1, 1, false, false, {"3,1", "3,2"}},
      {"counts past the key are cut to its fields", {Variant(6), Variant(2), Variant(9)},
       {Variant(6), Variant(2), Variant(9)}, 3, 3, true, true, {"6,2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The arguments are the low and high values, how many of each count, whether each end is
    // inclusive, and a final 0.
    t_->SetRange(c.low, c.high, c.lowCount, c.highCount, c.inclLow, c.inclHigh, 0);
    EXPECT_EQ(Rows(t_), c.rows);
  }
  t_->ClearRange();
  // With the range cleared, the walk returns all fourteen rows again.
  EXPECT_EQ(Rows(t_).size(), 14u);
}

TEST_F(TableProxyRangeTest, SetRange1SelectsEqualLeadingKeys) {
  // A one-value range selects the rows whose leading key field a equals 5, whatever b is.
  t_->SetRange1(Variant(5));
  EXPECT_EQ(Rows(t_), (std::vector<std::string>{"5,1", "5,2"}));
  // No row has a = 9, so the range is empty and the proxy ends with no current record.
  t_->SetRange1(Variant(9));
  EXPECT_TRUE(t_->RangeIsEmpty());
  EXPECT_TRUE(t_->HasNoRecord());
}

TEST_F(TableProxyRangeTest, SetIndexWithTheCurrentNameKeepsTheRange) {
  t_->SetRange1(Variant(5));
  // With exactly the current name, SetIndex changes nothing, and the range on a = 5 still limits
  // the walk to two rows.
  t_->SetIndex(u"ByAB");
  EXPECT_EQ(Rows(t_).size(), 2u) << "the same name changes nothing";
  // A name differing only in case still selects ByAB (index 2) but counts as a switch and drops
  // the range, so all fourteen rows return.
  t_->SetIndex(u"byab");
  EXPECT_EQ(Rows(t_).size(), 14u) << "another letter case switches again";
  EXPECT_EQ(t_->GetCurrentIndexIndex(), 2);
  EXPECT_EQ(t_->IndexName(3), u"ByS");
  try {
    // An unknown name raises with a nonzero code. The message names both the requested index and
    // the table, then gives the reason.
    t_->SetIndex(u"Nope");
    ADD_FAILURE();
  } catch (const EnxSqlDatabaseProxyException& e) {
    EXPECT_NE(e.ErrorCode(), 0);
    EXPECT_NE(e.Message().find(u"Unable to set active index to \"Nope\" on table \"t\". Reason: "), nxString::npos)
        << platform::toUtf8(e.Message());
  }
}

TEST_F(TableProxyRangeTest, IterationWalksTheRangeInBothDirections) {
  // The range a = 3 holds two rows: (3,1) and (3,2).
  t_->SetRange1(Variant(3));
  struct Walk {
    bool backward, copy;
  };
  // The proxy's own buffer is kept to show whether a walk lends it another record buffer.
  std::uint8_t* const own = t_->RecordBuffer();
  // There are three walks: forward copying, backward copying and forward lent. Copying walks read
  // b in each direction, so the order can be checked; the lent walk reports whether the buffer
  // moved.
  for (const Walk w : {Walk{false, true}, Walk{true, true}, Walk{false, false}}) {
    std::vector<Variant> seen;
    t_->Iterate(
        [&](void*) {
          if (w.copy)
            seen.push_back(t_->FieldNC(kB)->GetValue());
          else  // the cursor supplies the record in place
            seen.push_back(Variant(t_->RecordBuffer() != own && t_->FieldNC(kA)->GetValue().toInt32() == 3));
          return true;
        },
        nullptr, w.backward, w.copy);
    ASSERT_EQ(seen.size(), 2u);
    if (w.copy) {
      EXPECT_EQ(seen[0].toInt32(), w.backward ? 2 : 1);
      EXPECT_EQ(seen[1].toInt32(), w.backward ? 1 : 2);
    } else {
      EXPECT_TRUE(seen[0].toBoolean()) << "no record is copied";
    }
    // After each walk there is no current record, but the proxy has a buffer again (not nullptr).
    EXPECT_TRUE(t_->HasNoRecord());
    EXPECT_NE(t_->RecordBuffer(), nullptr);
  }
  int calls = 0;
  t_->ClearRange();
  // The callback returns false on its third call, which ends the walk, so it runs exactly three
  // times.
  t_->Iterate([&](void*) { return ++calls < 3; }, nullptr, false, true);
  EXPECT_EQ(calls, 3) << "False stops the walk";
  std::vector<std::int64_t> ids;
  // IterateIndex passes back the cookie it was given, a record ID and a key pointer for each
  // entry. With no range it visits all fourteen.
  t_->IterateIndex(
      [&](void* aCookie, std::int64_t aId, const std::uint8_t* aKey) {
        EXPECT_EQ(aCookie, &ids);
        EXPECT_NE(aKey, nullptr);
        ids.push_back(aId);
        return true;
      },
      &ids);
  EXPECT_EQ(ids.size(), 14u);
}

// ------------------------------------------------------------ index questions

class TableProxyIndexTest : public nxtest::ProxyTest {
 protected:
  // "ix": n Int32, s WideString(10), u WideString(10), f Int32. Indexes:
  // 1 "k0" (n) unique, constraint "PK"; 2 "k1" (s ignore case) dups;
  // 3 "Cs" (u case-sensitive, locale 1033); 4 "NF" (f) filtering NULLs;
  // 5 "$SQL$INDEX#0" (n, s) dups.
  void SetUp() override {
    ProxyTest::SetUp();
    TnxServerDataDict* dict =
        proxyDictionary({{u"n", nxtInt32}, {u"s", nxtWideString, 10}, {u"u", nxtWideString, 10}, {u"f", nxtInt32}});
    // addIndex returns the descriptor, so the constraint name "PK" is set on k0, which
    // IndexNameByProperty later finds.
    addIndex(dict, u"k0", idNone, {0})->SetConstraintName(u"PK");
    TnxIndexDescriptor* k1 = dict->EnsureIndicesDescriptor()->AddIndex(u"k1", 0, idAll, u"");
    // k1 is built by hand so its single text key field (s, field 1) can be made to ignore case.
    static_cast<TnxTextKeyFieldDescriptor*>(platform::objectAs<TnxCompKeyDescriptor>(k1->KeyDescriptor())
                                                ->Add(1, &TnxTextKeyFieldDescriptor::staticClassInfo()))
        ->SetIgnoreCase(true);
    TnxIndexDescriptor* cs = dict->EnsureIndicesDescriptor()->AddIndex(u"Cs", 0, idAll, u"");
    // The key on u (field 2) gets a locale descriptor, which is what makes it fail a request for
    // range intervals in IndexesOnField.
    platform::objectAs<TnxCompKeyDescriptor>(cs->KeyDescriptor())
        ->Add(2, &TnxTextKeyFieldDescriptor::staticClassInfo())
        ->AddLocaleDescriptor()
        ->SetLocale(1033);
    TnxIndexDescriptor* nf = dict->EnsureIndicesDescriptor()->AddIndex(u"NF", 0, idAll, u"");
    // NF's key on f is set to filter NULLs, which rules it out whenever a search needs NULLs and
    // also ends the search for field 3.
    platform::objectAs<TnxCompKeyDescriptor>(nf->KeyDescriptor())->Add(3)->SetNullBehaviour(nbFilterNull);
    addIndex(dict, u"$SQL$INDEX#0", idAll, {0, 1});
    Build(u"ix", dict);
    ix_ = Open(u"ix");
  }
  TnxSqlTableProxy* ix_ = nullptr;
};

TEST_F(TableProxyIndexTest, IndexNamesNumbersAndDefaults) {
  // The count of six includes the sequential access index at 0 along with the five added ones.
  EXPECT_EQ(ix_->GetIndexCount(), 6);
  EXPECT_EQ(ix_->IndexName(0), u"Sequential Access Index");
  EXPECT_EQ(ix_->IndexName(2), u"k1");
  // Index number 6 is past the last index, and IndexName returns this fixed placeholder instead of
  // raising.
  EXPECT_EQ(ix_->IndexName(6), u"$$$UnKnOwN$$$");
  // Name lookup ignores case, so "K1" gives 2; an unknown name gives -1.
  EXPECT_EQ(ix_->GetIndexIndex(u"K1"), 2);
  EXPECT_EQ(ix_->GetIndexIndex(u"none"), -1);
  EXPECT_TRUE(ix_->IndexExists(u"cs"));
  EXPECT_FALSE(ix_->IsSqlKey(1));
  EXPECT_TRUE(ix_->IsSqlKey(5));
  EXPECT_EQ(ix_->DefaultIndex(), u"Sequential Access Index");
  // The default is reported as the sequential index, but HasDefaultIndex is false until a real
  // index is set as default.
  EXPECT_FALSE(ix_->HasDefaultIndex());
  // Trying suffixes from 0 upward: "k0" and "k1" exist, so "k" gives "k2"; nothing starts the same
  // way as "x", so it gives "x0".
  EXPECT_EQ(ix_->UniqueKeyName(u"k"), u"k2");
  EXPECT_EQ(ix_->UniqueKeyName(u"x"), u"x0");
  // The constraint name "pk" matches "PK" regardless of case and gives index k0. With the flag
  // true, an unknown constraint returns "" instead of raising.
  EXPECT_EQ(ix_->IndexNameByProperty(u"pk", false), u"k0");
  EXPECT_EQ(ix_->IndexNameByProperty(u"none", true), u"");
  try {
    ix_->IndexNameByProperty(u"none", false);
    ADD_FAILURE();
  } catch (const EnxSqlProxyException& e) {
    EXPECT_NE(e.Message().find(u"No such constraint found:\"none\""), nxString::npos) << platform::toUtf8(e.Message());
  }
  // A table whose default index is a real one.
  TnxServerDataDict* dict = proxyDictionary({{u"n", nxtInt32}});
  addIndex(dict, u"PKey", idNone, {0});
  // Index 1 (PKey) becomes the default, so both DefaultIndex and HasDefaultIndex report it.
  dict->EnsureIndicesDescriptor()->SetDefaultIndex(1);
  Build(u"withdefault", dict);
  TnxSqlTableProxy* other = Open(u"withdefault");
  EXPECT_EQ(other->DefaultIndex(), u"PKey");
  EXPECT_TRUE(other->HasDefaultIndex());
}

TEST_F(TableProxyIndexTest, IndexPropertiesDescribeTheSegments) {
  TnxIndexDups dups = idAll;
  bool filtered = true;
  std::int32_t count = 0, number = 0;
  TnxSqlIndexSegmentInfoArray segments;
  nxString constraint;
  // The out parameters start with values (filtered true, count 0) that the call must overwrite.
  // The last pointer receives the index number.
  ix_->GetIndexProperties(u"$SQL$INDEX#0", dups, filtered, count, segments, constraint, &number);
  EXPECT_EQ(number, 5);
  EXPECT_EQ(dups, idAll);
  EXPECT_FALSE(filtered);
  ASSERT_EQ(count, 2);
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[0].FieldNo, 0);
  EXPECT_FALSE(segments[0].IsTextKey);
  EXPECT_EQ(segments[1].FieldNo, 1);
  ix_->GetIndexProperties(u"k1", dups, filtered, count, segments, constraint, &number);
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_TRUE(segments[0].IsTextKey);
  EXPECT_TRUE(segments[0].IgnoreCase);
  // The index number pointer may be nullptr; dups and constraint still come back.
  ix_->GetIndexProperties(u"k0", dups, filtered, count, segments, constraint, nullptr);
  EXPECT_EQ(dups, idNone);
  EXPECT_EQ(constraint, u"PK");
  ix_->GetIndexProperties(u"Sequential Access Index", dups, filtered, count, segments, constraint, &number);
  EXPECT_EQ(number, 0);
  // The sequential index has no composite key, so count is 0 and the segment list is emptied.
  EXPECT_EQ(count, 0) << "not a composite key";
  EXPECT_TRUE(segments.empty());
}

TEST_F(TableProxyIndexTest, IndexesOnAFieldFollowTheRequirements) {
  struct Case {
    std::int32_t field;
    bool caseInsensitive, haveNulls, rangeIntervals;
    std::vector<nxString> names;
  };
  // Each case gives a field and three requirements (case-insensitive, NULLs needed, range
  // intervals), with the index names expected in index number order.
  const std::vector<Case> cases = {
      {0, false, false, false, {u"k0", u"$SQL$INDEX#0"}},
      {0, true, false, false, {}},
      {1, true, false, false, {u"k1"}},
      {1, false, false, false, {u"k1"}},
      {2, false, false, false, {u"Cs"}},
      {2, false, false, true, {}},  // case-sensitive with a locale: no range intervals
      {3, false, true, false, {}},  // NULLs filtered out
      {3, false, false, false, {}},  // accepted, but its NULL filter ends the search
  };
  for (const Case& c : cases) {
    // Encodes the four inputs as one number for the trace: field times 1000, then a digit for each
    // flag.
    SCOPED_TRACE(c.field * 1000 + c.caseInsensitive * 100 + c.haveNulls * 10 + c.rangeIntervals);
    // refs starts with a stale entry to show IndexesOnField replaces the list rather than
    // appending. The return value equals the number of names found.
    TnxSqlStringArray refs{u"stale"};
    EXPECT_EQ(ix_->IndexesOnField(ix_->FieldNC(c.field), c.caseInsensitive, c.haveNulls, c.rangeIntervals, refs),
              std::int32_t(c.names.size()));
    EXPECT_EQ(refs, c.names);
  }
  TnxSqlStringArray refs;
  // IndexOnFields matches fields in order: (n, s) gives $SQL$INDEX#0 and n alone gives k0, but (s,
  // n) matches no index.
  EXPECT_EQ(ix_->IndexOnFields({ix_->FieldNC(0), ix_->FieldNC(1)}, false, false, false, refs, false),
            u"$SQL$INDEX#0");
  EXPECT_EQ(ix_->IndexOnFields({ix_->FieldNC(0)}, false, false, false, refs, false), u"k0");
  // With the last argument true, k1 does not match a search on s, because k1 ignores case.
  EXPECT_EQ(ix_->IndexOnFields({ix_->FieldNC(1)}, false, false, false, refs, true), u"") << "k1 ignores case";
  EXPECT_EQ(ix_->IndexOnFields({ix_->FieldNC(1)}, true, false, false, refs, false), u"k1");
  EXPECT_EQ(ix_->IndexOnFields({ix_->FieldNC(1), ix_->FieldNC(0)}, false, false, false, refs, false), u"");

  // HasKeyOn compares field names without regard to case and only up to StopAt. So ("n", "x")
  // passes at 1 but fails at 2, and no key spans three fields.
  EXPECT_TRUE(ix_->HasKeyOn({u"N", u"s"}, 2));
  EXPECT_TRUE(ix_->HasKeyOn({u"n", u"x"}, 1)) << "positions from StopAt on are not compared";
  EXPECT_FALSE(ix_->HasKeyOn({u"n", u"x"}, 2));
  EXPECT_FALSE(ix_->HasKeyOn({u"n", u"s", u"u"}, 3));
  // k0, unique on n, lies within {u, N}. The only key on s alone is k1, which allows duplicates.
  EXPECT_TRUE(ix_->HasUniqueKeyOn({u"u", u"N"}, false));
  EXPECT_FALSE(ix_->HasUniqueKeyOn({u"s"}, true));
}

// --------------------------------------------------------------- life

void recordNotification(void* aData, platform::TObject* aSender) {
  // Each entry holds the call's position (1, 2, ...) and the sender, so the order and the sender
  // can both be checked.
  auto* log = static_cast<std::vector<std::pair<int, platform::TObject*>>*>(aData);
  log->push_back({int(log->size()) + 1, aSender});
}
void otherNotification(void* aData, platform::TObject*) { static_cast<std::vector<int>*>(aData)->push_back(0); }

TEST_F(TableProxyTest, DestroyNotificationsRunInOrderWithTheSender) {
  std::vector<std::pair<int, platform::TObject*>> log;
  std::vector<int> other;
  TnxSqlTableProxy* table = Open(u"t");
  // The same function is added twice with the same data; both entries run, so the log gets two
  // lines.
  table->AddDestroyNotifification(&recordNotification, &log);
  table->AddDestroyNotifification(&otherNotification, &other);
  table->AddDestroyNotifification(&recordNotification, &log);
  // Removing otherNotification drops its entry before the free, so its list stays empty.
  table->RemoveDestroyNotifification(&otherNotification);
  Free(table);
  ASSERT_EQ(log.size(), 2u);
  // The sender is compared only as a pointer value against the freed table.
  EXPECT_EQ(log[0].second, table);
  EXPECT_EQ(log[1].first, 2);
  EXPECT_TRUE(other.empty());
}

TEST_F(TableProxyTest, TheProxyClosesItsCursorUnlessToldToLeaveItOpen) {
  TnxServerTableCursor* cursor = OpenCursor(u"t");
  // The monitor reports whether the cursor still exists after each free of the proxy.
  TnxIntfPtr<InxLifetimeMonitorRef> monitor = cursor->GetLifetimeMonitor();
  TnxSqlTableProxy* table = Proxy(cursor, u"t");
  // With this flag the free leaves the cursor alive, so it can be wrapped again. The second proxy,
  // without the flag, closes it.
  table->SetLeaveCursorOpen(true);
  Free(table);
  ASSERT_TRUE(monitor->IsAlive());
  table = Proxy(cursor, u"t");
  Free(table);
  EXPECT_FALSE(monitor->IsAlive());
}

// A table cursor whose first destruction fails.
class FailingCloseCursor : public TnxServerTableCursor {
 public:
  using TnxServerTableCursor::TnxServerTableCursor;
  void PrepareDestroy() override {
    // std::exchange returns the old flag and clears it, so only the first PrepareDestroy throws
    // and any later one goes on to the base class.
    if (std::exchange(fail, false)) throw EnxBaseException(u"cursor refuses to close");
    TnxServerTableCursor::PrepareDestroy();
  }
  bool fail = true;
};

TEST_F(TableProxyTest, AFailedCloseIsLoggedAndTheProxyStillGoes) {
  TnxOwned<TTestLog> log(platform::create<TTestLog>());
  engine_->SetEventLog(log.get());
  engine_->SetEventLogEnabled(true);
  TnxServerTableCursor* plain = OpenCursor(u"t");
  // The failing cursor is created over the same table as the plain cursor, which is only needed to
  // reach that table and is freed at once.
  auto* cursor = platform::create<FailingCloseCursor>(db_, plain->Table(), 0u, omReadWrite, smShared, nxString(), -1,
                                                      false, false);
  TnxAbstractServerObject::Free(plain);
  std::vector<int> notified;
  TnxSqlTableProxy* table = Proxy(cursor, u"t");
  table->AddDestroyNotifification(&otherNotification, &notified);
  // Freeing the proxy swallows the cursor's exception: the destroy notification still runs and the
  // log gets exactly one entry.
  EXPECT_NO_THROW(Free(table));
  EXPECT_EQ(notified.size(), 1u);
  ASSERT_EQ(log->entries.size(), 1u);
  const std::string& text = log->entries[0].text;
  // The entry starts with this fixed prefix and carries the cursor's own message.
  EXPECT_EQ(text.rfind("Exception when closing TnxSqlTableProxy: ", 0), 0u) << text;
  EXPECT_NE(text.find("cursor refuses to close"), std::string::npos) << text;
  // The cursor outlived the failed close, so it is freed here; its flag is now cleared.
  platform::TObject::free(cursor);  // the second attempt succeeds
  // The log is detached before TnxOwned frees it at the end of the test, so the engine is not left
  // pointing at a freed log.
  engine_->SetEventLog(nullptr);
}

TEST_F(TableProxyTest, ASwappedBufferIsWhereFieldsAreReadAndWritten) {
  // The spare buffer is four bytes longer than a record and is set up by InitRecord before the
  // proxy is given it.
  std::vector<std::uint8_t> other(std::size_t(t_->RecordLen()) + 4, 0);
  t_->FieldsDescriptor()->InitRecord(other.data());
  // SwapRecordBuffer returns the buffer it replaces. Field writes then land in the spare buffer,
  // where the descriptor reads a back as 42.
  std::uint8_t* own = t_->SwapRecordBuffer(other.data());
  t_->FieldNC(kA)->SetValue(Variant(42), false, true);
  EXPECT_EQ(t_->FieldsDescriptor()->fsdGetFieldByIndexAsVariant(other.data(), kA).toInt32(), 42);
  EXPECT_EQ(t_->SwapRecordBuffer(own), other.data());
  // Swapping back returns the spare buffer and restores the own one, whose a was never written and
  // is still NULL.
  EXPECT_TRUE(t_->FieldNC(kA)->IsNull());
}

}  // namespace

// -------------------------------------------------------------- lent walks

namespace {

// A field of each kind a walk hands to SQL, with its code page (0: none).
struct LentField {
  const char16_t* name;
  TnxFieldType type;
  std::int32_t units;
  std::int32_t decimals;
  std::uint16_t codePage;
  // The family chooses how lentValue builds a value; jtext fields draw from the non-ASCII pool.
  const char* family;
};
// Fields cover every type a walk may hand to SQL. Two NullStrings override their storage code
// page; bcd has 10 units and 2 decimals.
const std::vector<LentField> kLentFields = {
    {u"bo", nxtBoolean, 0, 0, 0, "bool"},        {u"i8", nxtInt8, 0, 0, 0, "int"},
    {u"u8", nxtByte, 0, 0, 0, "int"},            {u"i16", nxtInt16, 0, 0, 0, "int"},
    {u"w16", nxtWord16, 0, 0, 0, "int"},         {u"i32", nxtInt32, 0, 0, 0, "int"},
    {u"w32", nxtWord32, 0, 0, 0, "int"},         {u"i64", nxtInt64, 0, 0, 0, "int"},
    {u"sg", nxtSingle, 0, 0, 0, "float"},        {u"db", nxtDouble, 0, 0, 0, "float"},
    {u"cu", nxtCurrency, 0, 0, 0, "float"},      {u"bcd", nxtBCD, 10, 2, 0, "float"},
    {u"dt", nxtDate, 0, 0, 0, "date"},           {u"tm", nxtTime, 0, 0, 0, "time"},
    {u"dtt", nxtDateTime, 0, 0, 0, "date"},      {u"ch", nxtChar, 1, 0, 0, "char"},
    {u"wc", nxtWideChar, 1, 0, 0, "char"},       {u"ss", nxtShortString, 8, 0, 0, "text"},
    {u"ns", nxtNullString, 10, 0, 0, "text"},    {u"nj", nxtNullString, 12, 0, 932, "jtext"},
    {u"nw", nxtNullString, 10, 0, 1252, "text"}, {u"ws", nxtWideString, 8, 0, 0, "jtext"},
    {u"bl", nxtBlob, 0, 0, 0, "text"},           {u"mm", nxtBlobMemo, 0, 0, 0, "text"},
    {u"wm", nxtBlobWideMemo, 0, 0, 0, "jtext"},
};

Variant lentValue(const LentField& aField, int aRow) {
  const std::string family = aField.family;
  // The value depends on the row: row 1 gives -57 and row 20 gives 0. Unsigned kinds take the
  // absolute value, so row 1 stores 57, and float kinds divide by 4, so row 1 stores -14.25.
  const int v = aRow * 3 - 60;
  if (family == "bool") return Variant(aRow % 2 == 0);
  if (family == "int") {
    const bool unsignedKind = aField.type == nxtByte || aField.type == nxtWord16 || aField.type == nxtWord32;
    return Variant(unsignedKind ? (v < 0 ? -v : v) : v);
  }
  if (family == "float") return Variant(v / 4.0);
  if (family == "date") return Variant::fromDate(45000.0 + aRow + (aField.type == nxtDateTime ? 0.25 : 0.0));
  if (family == "time") return Variant::fromDate((aRow % 24) / 24.0);
  // The character advances with the row: row 1 gives 'b' and row 26 wraps back to 'a'.
  if (family == "char") return Variant(nxString(1, char16_t(u'a' + aRow % 26)));
  // The text pool includes an empty string and trailing spaces. Values cycle by row, so row 1
  // takes "walk" from texts or "問題文" from the other pool.
  static const std::vector<nxString> texts = {u"a", u"walk", u"B  ", u"zz top", u"", u"0123456"};
  static const std::vector<nxString> japanese = {u"解答", u"問題文", u"ｶﾅ", u"abc", u"表示"};
  const auto& pool = family == "jtext" ? japanese : texts;
  return Variant(pool[std::size_t(aRow) % pool.size()]);
}

// Along the sequential access index (the read of each record), or with no
// index (the record engine's walk).
class LentWalkTest : public nxtest::ProxyTest, public ::testing::WithParamInterface<bool> {
 protected:
  // The parameter chooses the walk: true keeps the sequential access index, false clears the index
  // with SetIndex("").
  void SetUp() override {
    ProxyTest::SetUp();
    std::vector<nxtest::ProxyTestField> fields{{u"id", nxtInt32}};
    for (const LentField& f : kLentFields) fields.push_back({f.name, f.type, f.units, f.decimals});
    TnxServerDataDict* dict = nxtest::proxyDictionary(fields);
    // Field i of kLentFields is record field i + 1, because field 0 is id.
    for (std::size_t i = 0; i < kLentFields.size(); ++i)
      if (kLentFields[i].codePage)
        dict->FieldsDescriptor()->Fields(std::int32_t(i + 1))->AddLocaleDescriptor()->SetOverrideStorageCodepage(
            kLentFields[i].codePage);
    Build(u"all", dict);
    t_ = Open(u"all");
    ASSERT_NE(t_, nullptr);
    if (!GetParam()) t_->SetIndex(u"");
    // NULLs fall on another field in each row; the records fill several blocks.
    ASSERT_EQ(proxy_->StartTransaction(false, false, false, false), 0);
    for (int row = 1; row <= kRows; ++row) {
      t_->Insert();
      t_->FieldNC(0)->SetValue(Variant(row), false, true);
      for (std::size_t i = 0; i < kLentFields.size(); ++i)
        if ((row + int(i)) % 6 != 0) t_->FieldNC(std::int32_t(i + 1))->SetValue(lentValue(kLentFields[i], row), false, true);
      ASSERT_EQ(t_->Post(), 0);
    }
    proxy_->Commit();
  }
  // Every field of the current record, NULL as "N".
  std::string Row(TnxSqlTableProxy* aTable) {
    // Byte arrays are appended raw and other values through toString as UTF-8; '|' ends each
    // field, so rows can be compared as whole strings.
    std::string row;
    for (std::int32_t i = 0; i < aTable->FieldCount(); ++i) {
      const Variant v = aTable->FieldNC(i)->GetValue();
      if (v.isNull())
        row += "N";
      else if (v.isByteArray())
        row.append(reinterpret_cast<const char*>(v.bytes().data()), v.bytes().size());
      else
        row += platform::toUtf8(v.toString());
      row += '|';
    }
    return row;
  }
  std::vector<std::string> CopiedRows(TnxSqlTableProxy* aTable) {
    std::vector<std::string> rows;
    // The forward copying walk gives the reference rows that lent walks must match.
    aTable->Iterate(
        [&](void*) {
          rows.push_back(Row(aTable));
          return true;
        },
        nullptr, false, true);
    return rows;
  }

  static constexpr int kRows = 40;
  TnxSqlTableProxy* t_ = nullptr;
};

}  // namespace

// Names each instance after the walk its parameter selects.
INSTANTIATE_TEST_SUITE_P(Roads, LentWalkTest, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& aInfo) {
  return std::string(aInfo.param ? "AlongTheSequentialIndex" : "ByTheRecordWalk");
});

TEST_P(LentWalkTest, ReadsEveryFieldKindAsTheCopyingWalk) {
  const std::vector<std::string> copied = CopiedRows(t_);
  ASSERT_EQ(copied.size(), std::size_t(kRows));
  // Row 1 sets nj (i = 19, since (1 + 19) % 6 is 2, not 0), which takes "問題文" from the pool.
  EXPECT_NE(copied[0].find("問題文"), std::string::npos);
  for (const bool backward : {false, true}) {
    std::vector<std::string> lent;
    // Each distinct buffer address seen in a visit is recorded, and kRows distinct addresses show
    // that each record was lent in place.
    std::set<const std::uint8_t*> records;
    t_->IterateLent(
        [&](void*) {
          records.insert(t_->RecordBuffer());
          lent.push_back(Row(t_));
          return true;
        },
        nullptr, backward);
    std::vector<std::string> expected = copied;
    if (backward) std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(lent, expected);
    // Each record was read where it stands, none in the table's own buffer.
    EXPECT_EQ(records.size(), std::size_t(kRows));
    // After each lent walk the table owns its record buffer again.
    EXPECT_TRUE(t_->OwnsRecordBuffer());
  }
}

TEST_P(LentWalkTest, AVisitThatWritesOrKeepsTheRecordWorksOnItsOwnCopy) {
  const std::vector<std::string> before = CopiedRows(t_);
  std::vector<std::vector<std::uint8_t>> kept;
  std::vector<std::string> lent;
  t_->IterateLent(
      [&](void*) {
        const std::int32_t id = t_->FieldNC(0)->GetValue().toInt32();
        lent.push_back(Row(t_));
        // What is kept past the visit is copied in it.
        if (id % 5 == 0) kept.emplace_back(t_->RecordBuffer(), t_->RecordBuffer() + t_->RecordLen());
        if (id % 3 == 0) {
          // A value set in the visit reads back with the rest of the record.
          t_->FieldNC(6)->SetValue(Variant(-id), false, true);
          EXPECT_TRUE(t_->OwnsRecordBuffer());
          EXPECT_EQ(t_->FieldNC(6)->GetValue().toInt32(), -id);
          EXPECT_EQ(t_->FieldNC(0)->GetValue().toInt32(), id);
        }
        return true;
      },
      nullptr, false);
  EXPECT_EQ(lent, before);
  // The table's records are as they were: the writes went to the copy.
  EXPECT_EQ(CopiedRows(t_), before);
  ASSERT_EQ(kept.size(), std::size_t(kRows / 5));
  for (std::size_t i = 0; i < kept.size(); ++i) {
    std::uint8_t* own = t_->SwapRecordBuffer(kept[i].data());
    const std::string row = Row(t_);
    t_->SwapRecordBuffer(own);
    // kept[i] was taken at id 5(i + 1), the row at position i * 5 + 4 in the forward walk; for
    // example, kept[0] is id 5, which is before[4].
    EXPECT_EQ(row, before[i * 5 + 4]);
  }
}

TEST_P(LentWalkTest, ARecordChangedDuringTheWalkIsSeenAsBefore) {
  // A second proxy on the same table makes the changes that t_'s walk must not see.
  TnxSqlTableProxy* other = Open(u"all");
  // Outside a transaction, and inside one that has changed the table before
  // the walk (its own copies of the blocks change in place).
  for (const bool inTransaction : {false, true}) {
    SCOPED_TRACE(inTransaction ? "in a transaction" : "without one");
    if (inTransaction) {
      ASSERT_EQ(proxy_->StartTransaction(false, false, false, false), 0);
      ASSERT_TRUE(other->First());
      // Field 7 (w32) of the first row is changed inside the transaction before the walk.
      other->FieldNC(7)->SetValue(Variant(1), false, true);
      ASSERT_EQ(other->Update(), 0);
    }
    const std::vector<std::string> before = CopiedRows(t_);
    for (const bool lentWalk : {false, true}) {
      std::vector<std::string> seen;
      const auto visit = [&](void*) {
        const std::string row = Row(t_);
        // During each visit the other proxy write-locks the current record by its ID and changes
        // bo, i32 and nj (field 20). The i32 value differs between the two walks.
        EXPECT_EQ(other->GetRecordByID(t_->GetCurrentRecordID(), nxltWriteLock), 0);
        other->FieldNC(1)->SetValue(Variant(other->FieldNC(0)->GetValue().toInt32() % 2 == 0), false, true);
        other->FieldNC(6)->SetValue(Variant(lentWalk ? 7 : 8), false, true);
        other->FieldNC(20)->SetValue(Variant(nxString(u"changed")), false, true);
        EXPECT_EQ(other->Update(), 0);
        // The visit still reads the row as it was before the other proxy's update.
        EXPECT_EQ(Row(t_), row);
        seen.push_back(Row(t_));
        return true;
      };
      if (lentWalk)
        t_->IterateLent(visit, nullptr, false);
      else
        t_->Iterate(visit, nullptr, false, true);
      EXPECT_EQ(seen.size(), before.size());
      for (std::size_t i = 0; i < seen.size() && i < before.size(); ++i)
        EXPECT_EQ(seen[i].substr(0, seen[i].find('|')), before[i].substr(0, before[i].find('|')));
    }
    const std::vector<std::string> after = CopiedRows(t_);
    ASSERT_EQ(after.size(), before.size());
    // Once the walks end, a new walk sees the changes, such as "changed" in the first row.
    EXPECT_NE(after[0].find("changed"), std::string::npos);
    // The transaction case commits its changes before the loop ends.
    if (inTransaction) proxy_->Commit();
  }
}
