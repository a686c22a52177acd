/*
 * Tests the SQL tree's per-query lock containers, the lock nodes that share them, the root nodes
 * that pass settings and parameters down, and the SET PASSWORDS node's text, equality, copying and
 * stream form. Lock containers are driven directly through slcBeginUse and slcEndUse from one or
 * several threads. Refusals come back as assertion text through assertionOf, so a refused call is
 * checked rather than ending the test. Node tests build small trees under a script block, using
 * the statement classes that SqlLockNodeTest registers once per suite; the fixture also clears
 * their journal before each test. Threaded tests run under a watchdog and join every thread before
 * checking what it recorded.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <atomic>
#include <barrier>
#include <thread>

#include "nxTestWatchdog.h"
#include "nxllStreams.h"
#include "nxsqlTableExp.h"
#include "nxsqlTestStatements.h"
#include "plErrors.h"
#include "plOs.h"

namespace roottest {

using namespace sqlstmt;

// Copies the stream's whole content, Size() bytes from Memory(), whatever the current position, so
// it can be compared with golden bytes.
std::vector<std::uint8_t> streamBytes(TnxMemoryStream& aStream) {
  const auto* p = static_cast<const std::uint8_t*>(aStream.Memory());
  return std::vector<std::uint8_t>(p, p + aStream.Size());
}
using ::testing::HasSubstr;

// Each test hands the result at once to a TnxIntfPtr, then casts back to the concrete class to
// reach UseCount, InUseBy and EnsurePadlock.
TnxSqlLockContainer* newContainer() { return platform::create<TnxSqlLockContainer>(); }

// The text of the assertion failure aCall raises.
std::string assertionOf(const std::function<void()>& aCall) { return errorOf<platform::AssertionFailed>(aCall); }

// ---------------------------------------------------------------- lock containers

TEST(SqlLockContainer, NestedUsesOnOneThreadLeaveItFree) {
  TnxIntfPtr<InxSqlLockContainer> ref(newContainer());
  auto* c = static_cast<TnxSqlLockContainer*>(ref.get());
  // A fresh container has no user, so its owner may be freed.
  EXPECT_TRUE(c->CanOwnerBeFreed());
  c->slcBeginUse();
  // Begins nest on the using thread: the count goes to 2 and the user stays the current thread id.
  c->slcBeginUse();
  EXPECT_EQ(c->UseCount(), 2);
  EXPECT_EQ(c->InUseBy(), platform::currentThreadId());
  EXPECT_TRUE(c->CanOwnerBeFreed());  // the using thread may free its own tree
  c->slcEndUse();
  EXPECT_EQ(c->UseCount(), 1);
  c->slcEndUse();
  EXPECT_EQ(c->UseCount(), 0);
  // Only when the count is back at 0 is the user cleared, which leaves the container free for any
  // thread.
  EXPECT_EQ(c->InUseBy(), 0u);
  // An end without a begin is an engine fault.
  EXPECT_THAT(assertionOf([&] { c->slcEndUse(); }), HasSubstr("slcEndUse called by a different thread"));
  // The refused end leaves the count at 0 instead of taking it below zero.
  EXPECT_EQ(c->UseCount(), 0);
}

TEST(SqlLockContainer, SecondThreadIsRefusedNotQueued) {
  nxtest::Watchdog watchdog;
  TnxIntfPtr<InxSqlLockContainer> ref(newContainer());
  auto* c = static_cast<TnxSqlLockContainer*>(ref.get());
  // The main thread holds one use for the whole first half, so the other thread's begin finds the
  // container taken.
  c->slcBeginUse();
  std::string beginError, endError;
  bool canFree = true;
  // -1 shows that the other thread never stored a count.
  std::int32_t countSeen = -1;
  std::thread other([&] {
    // The begin is refused at once with an assertion instead of waiting, which is why the plain
    // join below returns.
    beginError = assertionOf([&] { c->slcBeginUse(); });
    countSeen = c->UseCount();
    endError = assertionOf([&] { c->slcEndUse(); });
    // From a thread that is not the user the owner cannot be freed, while the using thread itself
    // may free it (checked after the join).
    canFree = c->CanOwnerBeFreed();
  });
  other.join();
  EXPECT_THAT(beginError, HasSubstr("slcBeginUse called by a different thread on an already in use lock container"));
  EXPECT_THAT(endError, HasSubstr("slcEndUse called by a different thread"));
  // 1 is the main thread's own use, so the refused begin left no extra count behind.
  EXPECT_EQ(countSeen, 1);  // the refused use was taken back
  EXPECT_FALSE(canFree);
  EXPECT_TRUE(c->CanOwnerBeFreed());
  // Releases the only use, so the count drops to 0 and the user is cleared before the next thread
  // tries.
  c->slcEndUse();
  // Free again: another thread may take it now.
  std::thread next([&] {
    c->slcBeginUse();
    countSeen = c->UseCount();
    c->slcEndUse();
  });
  next.join();
  EXPECT_EQ(countSeen, 1);
  EXPECT_EQ(c->UseCount(), 0);
}

TEST(SqlLockContainer, RacingThreadsInstallOnePadlock) {
  nxtest::Watchdog watchdog;
  // Eight threads released together by the barrier, over 64 rounds with a fresh container each
  // time, make racing first calls to EnsurePadlock likely.
  constexpr int kThreads = 8;
  constexpr int kRounds = 64;
  for (int round = 0; round < kRounds; ++round) {
    TnxIntfPtr<InxSqlLockContainer> ref(newContainer());
    auto* c = static_cast<TnxSqlLockContainer*>(ref.get());
    std::barrier start(kThreads);
    std::vector<TnxPadlock*> seen(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        // Each thread records the address it got; if only one padlock is installed, all addresses
        // match.
        seen[std::size_t(i)] = &c->EnsurePadlock();
      });
    for (std::thread& t : threads) t.join();
    // ASSERT stops the test at the first mismatch, and the message names the round.
    for (TnxPadlock* p : seen) ASSERT_EQ(p, seen[0]) << "round " << round;
    // A later call on the main thread must return the same padlock and not install another.
    EXPECT_EQ(&c->EnsurePadlock(), seen[0]);
  }
}

// ---------------------------------------------------------------- lock nodes

class SqlLockNodeTest : public ::testing::Test {
 protected:
  // Registration is done once per suite and undone by the paired teardown.
  static void SetUpTestSuite() { registerTestStatements(); }
  static void TearDownTestSuite() { unregisterTestStatements(); }
  // Clears the shared journal so that each test starts without entries from an earlier test.
  void SetUp() override { journal().clear(); }
};

TEST_F(SqlLockNodeTest, QueryNodesOfOneStatementShareAContainer) {
  // The script block owns the statements that AddTo appends; each SELECT and part is held by its
  // own owner variable.
  TnxOwned<TnxSqlBlock> script = nxCreateOwned<TnxSqlBlock>();
  auto* first = TTestStatement::AddTo(script.get(), "s1");
  // Children are freed before their parents (declared after them).
  auto selectOwned = nxAdopt(platform::create<TnxSqlSELECT>(first));
  auto* select = selectOwned.get();
  auto subqueryOwned = nxAdopt(platform::create<TnxSqlSELECT>(select));
  auto* subquery = subqueryOwned.get();
  auto partOwned = nxAdopt(platform::create<TTestLockPart>(subquery));
  auto* part = partOwned.get();
  // A second statement is a separate query, so the nodes under it get a container of their own.
  auto* second = TTestStatement::AddTo(script.get(), "s2");
  auto otherSelect = nxAdopt(platform::create<TnxSqlSELECT>(second));

  // The outer SELECT, its subquery and the part below them all resolve to this one container.
  InxSqlLockContainer* shared = select->LockContainer();
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(subquery->LockContainer(), shared);
  EXPECT_EQ(part->LockContainer(), shared);
  EXPECT_NE(otherSelect->LockContainer(), shared);
  // Two statements in the same script do not share a container.
  EXPECT_NE(first->LockContainer(), second->LockContainer());
  EXPECT_EQ(select->OwnerSelect(), select);  // chosen with the node's own class known

  // A node directly under a table expression shares the expression's.
  auto tableExp = nxAdopt(platform::create<TnxSqlTableExp>(first));
  // The part's parent is a table expression, not a SELECT, so its container comes from that
  // expression.
  auto underExp = nxAdopt(platform::create<TTestLockPart>(tableExp.get()));
  EXPECT_EQ(underExp->LockContainer(), tableExp->LockContainer());
  // The table expression's container differs from the SELECT's, although both hang directly under
  // the first statement.
  EXPECT_NE(tableExp->LockContainer(), shared);

  // A copy and its source run as one query.
  TnxSqlNode* copy = part->Clone(first);
  EXPECT_EQ(part->LockContainer(), static_cast<TnxSqlLockNode*>(copy)->LockContainer());
  platform::TObject::free(copy);

  // A use anywhere in the query blocks the other thread for every node.
  nxtest::Watchdog watchdog;
  // A use begun through the innermost query node is counted on the shared container.
  subquery->snBeginUse();
  std::string error;
  // Beginning through the outer SELECT on another thread reaches the same container and is
  // refused.
  std::thread other([&] { error = assertionOf([&] { select->snBeginUse(); }); });
  other.join();
  EXPECT_THAT(error, HasSubstr("already in use lock container"));
  // Ends the use so that the owners can free the tree when the scope ends.
  subquery->snEndUse();
}

TEST_F(SqlLockNodeTest, NodeInUseByAnotherThreadCannotBeFreed) {
  nxtest::Watchdog watchdog;
  // Created raw with no parent, so the test decides exactly when the free is tried.
  auto* statement = platform::create<TTestStatement>(nullptr);
  // Handshake: 1 means the user thread holds its use, and 2 lets it end that use.
  std::atomic<int> step{0};
  std::thread user([&] {
    statement->snBeginUse();
    step = 1;
    while (step.load() != 2) std::this_thread::yield();
    statement->snEndUse();
  });
  while (step.load() != 1) std::this_thread::yield();
  // Queried from the main thread, which is not the user, so freeing is not allowed.
  EXPECT_FALSE(statement->LockContainer()->CanOwnerBeFreed());
  // The free raises an assertion and leaves the node alive.
  EXPECT_THAT(assertionOf([&] { platform::TObject::free(statement); }),
              HasSubstr("lock node freed while another thread uses its lock container"));
  step = 2;
  user.join();
  platform::TObject::free(statement);  // still alive after the refusal, free now
}

// ---------------------------------------------------------------- root nodes

class SqlRootNodeTest : public SqlLockNodeTest {};

// Returns one of four distinct addresses in a static array, which the tests only compare; aTag
// must be 0 to 3.
TnxSqlDatabaseProxy* proxyTag(int aTag) {
  static char slots[4];
  return reinterpret_cast<TnxSqlDatabaseProxy*>(&slots[aTag]);
}

TEST_F(SqlRootNodeTest, SettersReachEveryNestedRoot) {
  TnxOwned<TnxSqlBlock> script = nxCreateOwned<TnxSqlBlock>();
  auto* statement = TTestStatement::AddTo(script.get(), "s");
  auto selectOwned = nxAdopt(platform::create<TnxSqlSELECT>(statement));
  auto* select = selectOwned.get();
  auto subqueryOwned = nxAdopt(platform::create<TnxSqlSELECT>(select));
  auto* subquery = subqueryOwned.get();
  // The part is not a root node, so the list holds only the subquery and its size stays 1.
  auto part = nxAdopt(platform::create<TTestLockPart>(select));  // not a root: not registered
  ASSERT_NE(select->RootList(), nullptr);
  EXPECT_EQ(select->RootList()->size(), 1u);

  // Defaults before any setter: indexes and simplification are on, blob copying is off.
  EXPECT_TRUE(subquery->UseIndexes());
  EXPECT_TRUE(subquery->AllowSimplification());
  EXPECT_FALSE(subquery->CopyBlobs());
  // Settings made on the script reach the statement and every SELECT nested below it.
  script->SetDatabase(proxyTag(1));
  script->SetCopyBlobs(true);
  // Set on the statement, this reaches the SELECTs below it but not the script above it (checked
  // after the loop).
  statement->SetUseIndexes(false);
  for (TnxSqlRootNode* r : {static_cast<TnxSqlRootNode*>(statement), static_cast<TnxSqlRootNode*>(select),
                            static_cast<TnxSqlRootNode*>(subquery)}) {
    EXPECT_EQ(r->Database(), proxyTag(1));
    EXPECT_TRUE(r->CopyBlobs());
    EXPECT_FALSE(r->UseIndexes());
  }
  EXPECT_TRUE(script->UseIndexes());  // set below the script only
  (void)part;

  // A root freed before its owner leaves the owner's list.
  subqueryOwned.reset();
  EXPECT_TRUE(select->RootList()->empty());
  // A setter called after that removal still reaches the roots that remain.
  script->SetDatabase(proxyTag(2));
  EXPECT_EQ(select->Database(), proxyTag(2));

  // A root made after the settings (a rewrite's copy) starts with its owner's.
  auto lateOwned = nxAdopt(platform::create<TnxSqlSELECT>(select));
  auto lateNested = nxAdopt(platform::create<TnxSqlSELECT>(lateOwned.get()));
  for (TnxSqlRootNode* r :
       {static_cast<TnxSqlRootNode*>(lateOwned.get()), static_cast<TnxSqlRootNode*>(lateNested.get())}) {
    EXPECT_EQ(r->Database(), proxyTag(2));
    EXPECT_TRUE(r->CopyBlobs());
    EXPECT_FALSE(r->UseIndexes());
  }
}

TEST_F(SqlRootNodeTest, ParentBlockAndParameters) {
  TnxOwned<TnxSqlBlock> script = nxCreateOwned<TnxSqlBlock>();
  auto* statement = TTestStatement::AddTo(script.get(), "s");
  // A statement block is added by hand to the statement's Kids, so that statements can nest below
  // it.
  auto* inner = platform::create<TnxSqlStatementBlock>(statement);
  statement->Kids.push_back(inner);
  auto* deep = TTestStatement::AddTo(inner, "deep");

  EXPECT_EQ(script->GetParentBlock(), nullptr);  // not the node itself
  EXPECT_EQ(statement->GetParentBlock(), script.get());
  EXPECT_EQ(deep->GetParentBlock(), script.get());  // a statement block is not a script block

  // A statement with no script has no parameters: the count is 0 and any index gives a null
  // pointer.
  auto* loose = platform::create<TTestStatement>(nullptr);
  EXPECT_EQ(loose->Parameters(), 0);
  EXPECT_EQ(loose->GetParmPtr(0), nullptr);
  platform::TObject::free(loose);

  // Counting from either depth raises the single count held by the script block, here to 2.
  deep->IncParmCount();
  statement->IncParmCount();
  EXPECT_EQ(script->ParmCount, 2);
  EXPECT_EQ(deep->Parameters(), 2);
  // A slot exists after counting but holds no value until one is set.
  EXPECT_EQ(deep->GetParmPtr(0), nullptr);  // no value set yet
  EXPECT_EQ(deep->GetParameterLocale(1), nullptr);

  // Sets index 1 as an Int32 input with no locale; the nested statement reads it through the
  // script.
  script->SetParameter(1, platform::Variant(std::int32_t(7)), nxptInput, nullptr, nxtInt32);
  ASSERT_NE(deep->GetParmPtr(1), nullptr);
  EXPECT_EQ(deep->GetParmPtr(1)->toInt32(), 7);
  EXPECT_EQ(deep->GetParmPtr(0), nullptr);
  EXPECT_EQ(deep->GetParameterFieldType(1), nxtInt32);
  EXPECT_EQ(script->GetParameter(1, nxptInput).toInt32(), 7);
  // Index 0 was never set, so its value reads as null.
  EXPECT_TRUE(script->GetParameter(0, nxptInput).isNull());
}

TEST_F(SqlRootNodeTest, BindingDatabaseComesFromTheOwnerStatement) {
  TnxAbstractStatement* const statementTag = reinterpret_cast<TnxAbstractStatement*>(proxyTag(3));
  TnxOwned<TnxSqlBlock> script = nxCreateOwned<TnxSqlBlock>();
  auto* statement = TTestStatement::AddTo(script.get(), "s");
  auto select = nxAdopt(platform::create<TnxSqlSELECT>(statement));
  // Before an owner statement is set there is no binding database.
  EXPECT_EQ(select->BindingDatabase(), nullptr);
  // The database passed along with the owner statement becomes the binding database of the script
  // and of the nodes below it.
  script->SetOwnerStatement(statementTag, proxyTag(2));
  EXPECT_EQ(select->BindingDatabase(), proxyTag(2));
  EXPECT_EQ(script->BindingDatabase(), proxyTag(2));
}

TEST_F(SqlRootNodeTest, QualifyColumnsNamesOnlyUnqualifiedColumns) {
  // Columns hang directly under the statement, and one more hangs under a nested statement.
  auto statement = nxCreateOwned<TTestStatement>(nullptr);
  auto* bare = statement->AddChild<TTestColumn>("a");
  auto* qualified = statement->AddChild<TTestColumn>("b");
  qualified->TableName = u"other";
  auto* sub = statement->AddChild<TTestStatement>("sub");
  auto* nested = sub->AddChild<TTestColumn>("c");
  // An empty table name leaves unqualified columns unqualified.
  statement->QualifyColumns(u"");
  EXPECT_EQ(bare->TableName, u"");
  // Only columns with an empty TableName are filled, nested statements included; an existing
  // qualifier is kept.
  statement->QualifyColumns(u"t");
  EXPECT_EQ(bare->TableName, u"t");
  EXPECT_EQ(qualified->TableName, u"other");
  EXPECT_EQ(nested->TableName, u"t");
}

// ---------------------------------------------------------------- SET PASSWORDS

TnxOwned<TnxSqlSetPasswords> passwords(TnxSqlSetPasswordsMode aMode, std::vector<nxString> aList) {
  // Built without a parent, with the mode set first and then the passwords in list order, which
  // the text and equality checks depend on.
  auto node = nxCreateOwned<TnxSqlSetPasswords>(nullptr);
  node->SetMode(aMode);
  for (const nxString& p : aList) node->AddPassword(p);
  return node;
}

TEST_F(SqlRootNodeTest, SetPasswordsText) {
  struct Case {
    TnxSqlSetPasswordsMode mode;
    std::vector<nxString> list;
    const char16_t* text;
  } cases[] = {
      {spRemoveAll, {}, u"SET PASSWORDS"},
      {spAddList, {u"a"}, u"SET PASSWORDS ADD'a'"},
      {spRemoveList, {u"a", u"b"}, u"SET PASSWORDS REMOVE'a', 'b'"},
      {spReplaceWithList, {u"it's", u"x"}, u"SET PASSWORDS'it''s', 'x'"},
      {spAddList, {}, u"SET PASSWORDS ADD"},
  };
  // The cases show that spRemoveAll writes no keyword, spAddList keeps ADD even with no passwords,
  // no space comes before the first quote, entries are separated by ', ', and quotes inside a
  // password are doubled.
  for (const Case& c : cases) EXPECT_EQ(passwords(c.mode, c.list)->ToString(), c.text);
}

TEST_F(SqlRootNodeTest, SetPasswordsEqualsCloneAndAssign) {
  auto base = passwords(spAddList, {u"a", u"B"});
  struct Case {
    TnxSqlSetPasswordsMode mode;
    std::vector<nxString> list;
    bool equal;
  } cases[] = {
      {spAddList, {u"a", u"B"}, true},
      {spAddList, {u"a", u"b"}, false},  // exact comparison
      {spAddList, {u"B", u"a"}, false},  // order matters
      {spRemoveList, {u"a", u"B"}, false},
      {spAddList, {u"a"}, false},
  };
  // Equality needs the same mode and the same passwords in the same order, compared
  // case-sensitively.
  for (const Case& c : cases) EXPECT_EQ(base->Equals(passwords(c.mode, c.list).get()), c.equal);
  auto other = nxCreateOwned<TTestStatement>(nullptr);
  // A node of another class is not equal.
  EXPECT_FALSE(base->Equals(other.get()));

  // Cloned with no parent; copy owns the clone and frees it.
  TnxOwned<TnxSqlNode> copy(base->Clone(nullptr));
  EXPECT_TRUE(base->Equals(copy.get()));
  EXPECT_EQ(copy->ToString(), u"SET PASSWORDS ADD'a', 'B'");
  // Assign refuses a source of another class with an internal SQL exception that names both
  // classes.
  EXPECT_THAT(errorOf<EnxInternalSQLException>([&] { base->Assign(*other); }),
              HasSubstr("TTestStatement not compatible with TnxSqlSetPasswords"));
}

TEST_F(SqlRootNodeTest, SetPasswordsStreamLayout) {
  auto node = passwords(spReplaceWithList, {u"ab", u"c"});
  TnxMemoryStream stream;
  TnxSqlPSMWriter writer(stream);
  // SaveToStream writes only the node's fields, without the class header that WriteNode adds.
  node->SaveToStream(writer);
  // Int mode, Int count, LStrings.
  const std::vector<std::uint8_t> golden = {3, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 'a', 'b', 1, 0, 0, 0, 'c'};
  EXPECT_EQ(streamBytes(stream), golden);

  auto empty = passwords(spRemoveAll, {});
  TnxMemoryStream emptyStream;
  TnxSqlPSMWriter emptyWriter(emptyStream);
  // WriteNode puts the class header in front of the fields, as emptyGolden below shows.
  emptyWriter.WriteNode(empty.get());
  TnxMemoryStream whole;
  TnxSqlPSMWriter wholeWriter(whole);
  wholeWriter.WriteNode(node.get());
  // Rewinds so that the reader starts at the header that was just written.
  whole.SetPosition(0);
  TnxSqlPSMReader reader(whole);
  // A SET PASSWORDS node can be read with no owner, as the top node of a tree.
  TnxOwned<TnxSqlNode> loaded(reader.ReadNode(nullptr));
  EXPECT_TRUE(node->Equals(loaded.get()));
  const std::vector<std::uint8_t> emptyGolden = {0xFF, 1, 0, 0, 0, 18, 'T', 'n', 'x', 'S', 'q', 'l', 'S', 'e', 't', 'P',
                                                 'a',  's', 's', 'w', 'o', 'r', 'd', 's', 0,   0,   0,   0,   0,   0,
                                                 0,    0};
  EXPECT_EQ(streamBytes(emptyStream), emptyGolden);

  // A mode that does not exist is refused.
  TnxMemoryStream bad;
  TnxSqlPSMWriter badWriter(bad);
  // Only the two fields are written, with no header, because LoadFromStream reads the fields
  // directly.
  badWriter.WriteInt(4);
  badWriter.WriteInt(0);
  bad.SetPosition(0);
  TnxSqlPSMReader badReader(bad);
  auto target = nxCreateOwned<TnxSqlSetPasswords>(nullptr);
  // The mode value is refused as corrupt stream data instead of being stored.
  EXPECT_THAT(errorOf<EnxInternalSQLException>([&] { target->LoadFromStream(badReader); }),
              HasSubstr("Node stream is corrupt"));
}

}  // namespace roottest
