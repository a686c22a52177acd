// INSERT and the transaction statements from SQL text, through the real
// statement engine and server database; their nodes' clone, stream and
// text; the script's transaction depth with the real nodes.
#include "nxsqlDataManip.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "nxsdDataDictionaryFields.h"
#include "nxsdFmtBcd.h"
#include "nxsqlBaseStream.h"
#include "nxsqlDataManipInt.h"
#include "nxsqlEngineTestSupport.h"
#include "nxsqlProxiesField.h"
#include "nxsqlProxiesTable.h"
#include "nxsqlTableExp.h"

namespace {

using ::testing::HasSubstr;

// A schema statement stand-in (code 4, CREATE ...): counts its runs.
class TDmTestDDL : public sqltest::TnxTestExprRoot {
  PL_CLASS_INFO_DECL()
 public:
  using sqltest::TnxTestExprRoot::TnxTestExprRoot;
  // It reports itself as DDL, so a script applies its rule against DDL inside an open transaction
  // to this node.
  bool IsDDLStatement() const override { return true; }
  // It does nothing but count the run; 0 is success.
  TnxResult Execute(TnxSqlContext*, bool&, TnxAbstractCursor*&, std::int32_t&, std::int32_t&) override {
    ++Runs();
    return 0;
  }
  // A function-local static shared by every instance and test; SetUp and each depth case reset it
  // to zero before counting.
  static std::int32_t& Runs() {
    static std::int32_t runs = 0;
    return runs;
  }
};
PL_CLASS_INFO_IMPL(TDmTestDDL, sqltest::TnxTestExprRoot, "TDmTestDDL", nullptr)

TnxSqlRootNode* dmTestDDL(TnxSqlTreeBuilder& aBuilder, TSqlBuildFrame& aFrame, TSqlStepReader& aSteps) {
  while (!aSteps.AtEnd()) aSteps.Skip();
  // Every step is skipped so the rest of the CREATE text is consumed, whatever it says, and a
  // counting node is built under the frame's parent.
  return platform::create<TDmTestDDL>(aBuilder.ParentNode(aFrame));
}

// The message of the SQL exception aCall raises ("" when none).
std::string errorText(const std::function<void()>& aCall) {
  try {
    aCall();
  } catch (const EnxInternalSQLException& e) {
    return e.what();
  }
  return "<no exception>";
}

// rowsAffected stays -1 unless the run succeeded and the reply held a count; message stays empty
// on success.
struct Outcome {
  TnxResult code = 0;
  std::int32_t rowsAffected = -1;
  std::string message;
};

// Reads four bytes from b, lowest first: bytes 03 00 00 00 give 3. The caller must have at least
// at + 4 bytes.
std::int32_t int32At(const std::vector<std::uint8_t>& b, std::size_t at) {
  std::int32_t n = 0;
  for (std::size_t i = 0; i < 4; ++i) n |= std::int32_t(b[at + i]) << (8 * i);
  return n;
}

class DataManipTest : public SqlEngineTest {
 protected:
  void SetUp() override {
    SqlEngineTest::SetUp();
    ddl_ = std::make_unique<StatementBuilderScope>(4, dmTestDDL);
    // The count is static, so it is reset here in case an earlier test left runs behind.
    TDmTestDDL::Runs() = 0;
    // T: ID with default 1 under a unique index, N without default.
    TnxOwned<TnxServerDataDict> dict(nxtest::proxyDictionary({{u"ID", nxtInt32}, {u"N", nxtInt32}}));
    platform::objectAs<TnxConstDefaultValueDescriptor>(dict->FieldsDescriptor()->Fields(0)->AddDefaultValue())
        ->SetAsVariant(platform::Variant(std::int32_t(1)));
    // The unique key on ID with default 1 makes a second INSERT INTO T DEFAULT VALUES collide with
    // the first.
    nxtest::addIndex(dict.get(), u"ByID", idNone, {0});
    ASSERT_EQ(db_->TableBuild(false, u"T", u"", dict.get(), tsPersistent, false), 0);
    // L: a plain list, N with default 7.
    TnxOwned<TnxServerDataDict> list(nxtest::proxyDictionary({{u"A", nxtInt32}, {u"N", nxtInt32}}));
    platform::objectAs<TnxConstDefaultValueDescriptor>(list->FieldsDescriptor()->Fields(1)->AddDefaultValue())
        ->SetAsVariant(platform::Variant(std::int32_t(7)));
    ASSERT_EQ(db_->TableBuild(false, u"L", u"", list.get(), tsPersistent, false), 0);
    // The proxy is taken only after both tables exist, and it is the first thing TearDown
    // releases.
    proxy_ = nxAcquireDatabaseProxy(db_, sql_->LCID(), sql_->DictionaryMode());
  }
  void TearDown() override {
    nxReleaseDatabaseProxy(proxy_);
    ddl_.reset();
    SqlEngineTest::TearDown();
  }

  // Prepares and executes aText on a new statement (freed afterwards).
  Outcome Run(const char16_t* aText, const char16_t* aOption = nullptr, const char16_t* aValue = nullptr) {
    // Each call gets its own statement, so no state carries from one Run to the next except
    // through the database and session.
    TnxSqlStatement* s = Alloc();
    Outcome o = RunOn(s, aText, aOption, aValue);
    TnxAbstractServerObject::Free(s);
    return o;
  }
  Outcome RunOn(TnxSqlStatement* s, const char16_t* aText, const char16_t* aOption = nullptr,
                const char16_t* aValue = nullptr) {
    Outcome o;
    if (aOption) {
      // The option must be set before Prepare, since it may change how the text compiles.
      EXPECT_EQ(s->esoOptionSet(aOption, aValue), 0);
    }
    TnxOwned<TnxMemoryStream> stream(platform::create<TnxMemoryStream>());
    // Prepare and Exec write into the same stream. Exec runs only if Prepare returned 0, so a
    // prepare failure leaves its own reply for the parsing below.
    o.code = s->Prepare(stQuery, aText, stream.get());
    if (o.code == 0) {
      TnxAbstractCursor* cursor = nullptr;
      o.code = s->Exec(cursor, omNone, stream.get());
    }
    // On success, the reply's count is at bytes 4 to 7. On failure, bytes 0 to 3 hold the message
    // length and the text starts at byte 4. For example, a length of 5 followed by "abcdefg" gives
    // "abcde".
    const std::vector<std::uint8_t> b = streamBytes(*stream);
    if (o.code == 0 && b.size() >= 8) {
      o.rowsAffected = int32At(b, 4);
    } else if (b.size() >= 4) {
      // substr stops at the bytes present, so a stated length longer than the rest yields the
      // whole rest.
      o.message = std::string(b.begin() + 4, b.end()).substr(0, std::size_t(int32At(b, 0)));
    }
    return o;
  }
  // "ID|N" per row, in file order; "-" for NULL.
  std::vector<std::string> Rows(const nxString& aTable) {
    std::vector<std::string> rows;
    // Opened read-only and freed before returning; every field is read as an int32, so the row
    // strings suit only the integer tables.
    TnxSqlTableProxy* t = proxy_->TableByName(nullptr, u"", aTable, u"", somReadOnly, true, u"");
    for (bool ok = t->First(); ok; ok = t->Next()) {
      std::string row;
      for (std::int32_t i = 0; i < t->FieldCount(); ++i) {
        TnxSqlFieldProxy* f = t->FieldNC(i);
        if (i) row += "|";
        row += f->IsNull() ? "-" : std::to_string(f->GetValue().toInt32());
      }
      rows.push_back(row);
    }
    platform::TObject::free(t);
    return rows;
  }
  // Rows persist across the cases of one test, so the case loops empty a table before each case.
  void EmptyTable(const nxString& aTable) {
    TnxSqlTableProxy* t = proxy_->TableByName(nullptr, u"", aTable, u"", somWriteShared, true, u"");
    t->Empty();
    platform::TObject::free(t);
  }
  // Any result of TransactionGetLevel other than 10257 counts as an open transaction; the level it
  // writes is ignored.
  bool InTransaction() {
    std::int32_t level = 0;
    return db_->TransactionGetLevel(level) != 10257;
  }
  // The statement node aText compiles to (the script block kept alive).
  template <class T>
  T* Node(Compiled& c, const char16_t* aText) {
    // c holds the compiled block, so the returned node stays valid as long as the caller keeps c.
    c = compile(aText);
    EXPECT_EQ(c.block->StatementList().size(), 1u);
    // objectAs gives null when the statement is of another class.
    return platform::objectAs<T>(c.block->StatementList().front());
  }
  // It runs the node directly under a fresh context on proxy_, without a statement's Prepare and
  // Exec. The transaction state it leaves stays on proxy_ for the next call.
  TnxResult ExecNode(TnxSqlRootNode* aNode) {
    TnxOwned<TnxSqlContext> context(platform::create<TnxSqlContext>(proxy_, platform::now(), nullptr));
    bool live = false;
    TnxAbstractCursor* cursor = nullptr;
    std::int32_t read = 0, affected = 0;
    return aNode->Execute(context.get(), live, cursor, read, affected);
  }

  TnxSqlDatabaseProxy* proxy_ = nullptr;
  std::unique_ptr<StatementBuilderScope> ddl_;
};

// ---------------------------------------------------------------- transactions

TEST_F(DataManipTest, TransactionScripts) {
  struct Case {
    const char16_t* text;
    const char* error;  // "" for success
    std::vector<std::string> rows;
  };
  // Nested START, COMMIT or ROLLBACK with no open transaction, and a failing statement inside one,
  // all end with an error. In every case, the only rows left in L are those of the committed case.
  const Case cases[] = {
      {u"START TRANSACTION; START TRANSACTION",
       "Explicit transaction already in progress - nested transactions are not supported", {}},
      {u"COMMIT", "No explicit transaction is currently in progress", {}},
      {u"ROLLBACK WORK", "No explicit transaction is currently in progress", {}},
      {u"START TRANSACTION; COMMIT; COMMIT WORK", "No explicit transaction is currently in progress", {}},
      {u"START TRANSACTION; INSERT INTO L DEFAULT VALUES; INSERT INTO L DEFAULT VALUES; ROLLBACK", "", {}},
      {u"START TRANSACTION SERIALIZABLE; INSERT INTO L DEFAULT VALUES; INSERT INTO L DEFAULT VALUES; COMMIT WORK",
       "", {"-|7", "-|7"}},
      // A failure after START TRANSACTION takes the transaction with it.
      {u"START TRANSACTION; INSERT INTO L DEFAULT VALUES; INSERT INTO Nope DEFAULT VALUES",
       "Unable to open table: \"Nope\"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.text));
    EmptyTable(u"L");
    const Outcome o = Run(c.text);
    // A non-empty error text marks a case that must fail, and only the message fragment is
    // compared, not the whole text.
    if (*c.error) {
      EXPECT_NE(o.code, 0);
      EXPECT_THAT(o.message, HasSubstr(c.error));
    } else {
      EXPECT_EQ(o.code, 0) << o.message;
    }
    EXPECT_EQ(Rows(u"L"), c.rows);
    // Whether the script ended by COMMIT, ROLLBACK or a failure, no transaction may be left open
    // on the database.
    EXPECT_FALSE(InTransaction());
  }
}

TEST_F(DataManipTest, SecondStartLeavesTheFirstTransactionOpen) {
  Compiled c;
  // Driven node by node, not as a script, so the state between the two STARTs can be checked.
  auto* begin = Node<TnxSqlBeginTransaction>(c, u"START TRANSACTION");
  ASSERT_NE(begin, nullptr);
  EXPECT_EQ(ExecNode(begin), 0);
  EXPECT_TRUE(proxy_->ExplicitTransInProgress());
  // The second run of the same START is refused, yet the first transaction stays open on both the
  // proxy and the database.
  EXPECT_THAT(errorText([&] { ExecNode(begin); }),
              HasSubstr("Explicit transaction already in progress"));
  EXPECT_TRUE(proxy_->ExplicitTransInProgress());
  EXPECT_TRUE(InTransaction());
  Compiled r;
  // Only the ROLLBACK closes it, so no transaction outlives the test.
  EXPECT_EQ(ExecNode(Node<TnxSqlRollbackTransaction>(r, u"ROLLBACK")), 0);
  EXPECT_FALSE(proxy_->ExplicitTransInProgress());
  EXPECT_FALSE(InTransaction());
}

TEST_F(DataManipTest, SnapshotSurvivesCloneAndStream) {
  Compiled c;
  auto* begin = Node<TnxSqlBeginTransaction>(c, u"START TRANSACTION SNAPSHOT");
  ASSERT_NE(begin, nullptr);
  ASSERT_TRUE(begin->Snapshot());
  // The clone has no parent, is written, and is read back. The flag must survive both the copy and
  // the stream.
  TnxOwned<TnxSqlNode> clone(begin->Clone(nullptr));
  TnxOwned<TnxMemoryStream> stream(platform::create<TnxMemoryStream>());
  TnxSqlPSMWriter(*stream).WriteNode(clone.get());
  stream->SetPosition(0);
  TnxSqlPSMReader reader(*stream);
  TnxOwned<TnxSqlNode> loaded(reader.ReadNode(nullptr));
  auto* node = platform::objectAs<TnxSqlBeginTransaction>(loaded.get());
  ASSERT_NE(node, nullptr);
  EXPECT_TRUE(node->Snapshot());
  // The loaded node compares equal to the compiled one, snapshot flag included.
  EXPECT_TRUE(node->Equals(begin));
  ASSERT_EQ(ExecNode(node), 0);
  // Another statement's insert meets the snapshot transaction.
  EXPECT_EQ(Run(u"INSERT INTO L DEFAULT VALUES").code, nxErrTableReadOnly);
  Compiled r;
  EXPECT_EQ(ExecNode(Node<TnxSqlRollbackTransaction>(r, u"ROLLBACK")), 0);
  // After the rollback, the same insert succeeds and counts 1 row.
  EXPECT_EQ(Run(u"INSERT INTO L DEFAULT VALUES").rowsAffected, 1);

  // From text: the insert inside the snapshot transaction gives 10763, and
  // the failing script ends its transaction as an exception would.
  EXPECT_EQ(Run(u"START TRANSACTION SNAPSHOT; INSERT INTO L DEFAULT VALUES").code, nxErrTableReadOnly);
  EXPECT_FALSE(InTransaction());
  // L holds just the row inserted after the rollback; the failing script added none.
  EXPECT_EQ(Rows(u"L").size(), 1u);
}

TEST_F(DataManipTest, TransactionNodeStreamsTextsAndEquality) {
  struct Case {
    const char16_t* text;
    const char* className;
    std::int32_t version;
    std::vector<std::uint8_t> fields;
    const char16_t* toString;
  };
  // START prints as BEGIN, with or without SNAPSHOT, and ROLLBACK prints as ROLLBACK WORK. START
  // is version 2 with one snapshot byte; COMMIT and ROLLBACK are version 1 with no fields.
  const Case cases[] = {
      {u"START TRANSACTION", "TnxSqlBeginTransaction", 2, {0}, u" BEGIN TRANSACTION"},
      {u"START TRANSACTION SNAPSHOT", "TnxSqlBeginTransaction", 2, {1}, u" BEGIN TRANSACTION"},
      {u"COMMIT WORK", "TnxSqlCommitTransaction", 1, {}, u" COMMIT WORK"},
      {u"ROLLBACK", "TnxSqlRollbackTransaction", 1, {}, u" ROLLBACK WORK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.text));
    Compiled compiled;
    TnxSqlRootNode* node = Node<TnxSqlRootNode>(compiled, c.text);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->className(), c.className);
    EXPECT_EQ(node->ToString(), c.toString);
    TnxOwned<TnxMemoryStream> stream(platform::create<TnxMemoryStream>());
    TnxSqlPSMWriter(*stream).WriteNode(node);
    // The expected layout is 0xFF, the version, three zero bytes, the name length, the name, then
    // the fields. COMMIT WORK gives FF 01 00 00 00 17 and then the 23 bytes of
    // TnxSqlCommitTransaction.
    std::vector<std::uint8_t> expected{0xFF, std::uint8_t(c.version), 0, 0, 0,
                                       std::uint8_t(std::string_view(c.className).size())};
    expected.insert(expected.end(), c.className, c.className + std::string_view(c.className).size());
    expected.insert(expected.end(), c.fields.begin(), c.fields.end());
    EXPECT_EQ(streamBytes(*stream), expected);
  }
  // A version-1 start statement has no snapshot flag.
  TnxOwned<TnxMemoryStream> old(platform::create<TnxMemoryStream>());
  const std::string name = "TnxSqlBeginTransaction";
  // A version-1 START record, with nothing after the class name.
  std::vector<std::uint8_t> bytes{0xFF, 1, 0, 0, 0, std::uint8_t(name.size())};
  bytes.insert(bytes.end(), name.begin(), name.end());
  old->WriteBuffer(bytes.data(), std::int32_t(bytes.size()));
  old->SetPosition(0);
  TnxSqlPSMReader reader(*old);
  TnxOwned<TnxSqlNode> loaded(reader.ReadNode(nullptr));
  ASSERT_NE(platform::objectAs<TnxSqlBeginTransaction>(loaded.get()), nullptr);
  EXPECT_FALSE(static_cast<TnxSqlBeginTransaction*>(loaded.get())->Snapshot());
  // The reader consumes the record exactly and reads no snapshot byte for version 1.
  EXPECT_EQ(old->Position(), old->Size());

  // Equality and assignment keep to the class (and the snapshot flag).
  Compiled a, b, s;
  auto* commit = Node<TnxSqlCommitTransaction>(a, u"COMMIT");
  auto* rollback = Node<TnxSqlRollbackTransaction>(b, u"ROLLBACK");
  auto* snapshot = Node<TnxSqlBeginTransaction>(s, u"START TRANSACTION SNAPSHOT");
  Compiled p;
  auto* plain = Node<TnxSqlBeginTransaction>(p, u"START TRANSACTION");
  // Equals fails both ways between COMMIT and ROLLBACK. The two STARTs differ only in the snapshot
  // flag, which is enough to make them unequal.
  EXPECT_FALSE(commit->Equals(rollback));
  EXPECT_FALSE(rollback->Equals(commit));
  EXPECT_FALSE(plain->Equals(snapshot));
  // Assign across classes throws, and the message names both classes.
  EXPECT_THAT(errorText([&] { commit->Assign(*rollback); }),
              HasSubstr("TnxSqlRollbackTransaction not compatible with TnxSqlCommitTransaction"));
  // Within one class, Assign copies the snapshot flag.
  plain->Assign(*snapshot);
  EXPECT_TRUE(plain->Snapshot());
  // These are the depth changes the script counts: +1 for a start, -1 for a commit or a rollback.
  EXPECT_EQ(plain->TransactionDepthChange(), 1);
  EXPECT_EQ(commit->TransactionDepthChange(), -1);
  EXPECT_EQ(rollback->TransactionDepthChange(), -1);
}

// The script counts its transaction depth from the real nodes.
TEST_F(DataManipTest, ScriptDepthFollowsTheTransactionNodes) {
  struct Case {
    const char16_t* text;
    const char16_t* autoCommit;  // AUTOCOMMITONDDL, or null
    bool refused;  // the DDL inside the transaction refuses the script
    std::int32_t ddlRuns;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {u"START TRANSACTION; INSERT INTO L DEFAULT VALUES; CREATE TABLE x (a INT); COMMIT", nullptr, true, 0, {}},
      {u"START TRANSACTION; COMMIT; CREATE TABLE x (a INT)", nullptr, false, 1, {}},
      {u"START TRANSACTION; ROLLBACK; CREATE TABLE x (a INT)", nullptr, false, 1, {}},
      {u"CREATE TABLE x (a INT); START TRANSACTION; ROLLBACK", nullptr, false, 1, {}},
      // Row 1 is committed before the DDL; row 2 goes with the ROLLBACK.
      {u"START TRANSACTION; INSERT INTO L DEFAULT VALUES; CREATE TABLE x (a INT); "
       u"INSERT INTO L DEFAULT VALUES; ROLLBACK",
       u"1", false, 1, {"-|7"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.text));
    EmptyTable(u"L");
    TDmTestDDL::Runs() = 0;
    // The option is passed only when the case sets it, so the other cases run with the session's
    // setting.
    const Outcome o = c.autoCommit ? Run(c.text, u"AUTOCOMMITONDDL", c.autoCommit) : Run(c.text);
    if (c.refused) {
      EXPECT_NE(o.code, 0);
      EXPECT_THAT(o.message, HasSubstr("DDL statements cannot execute while a transaction is active"));
    } else {
      EXPECT_EQ(o.code, 0) << o.message;
    }
    EXPECT_EQ(TDmTestDDL::Runs(), c.ddlRuns);
    EXPECT_EQ(Rows(u"L"), c.rows);
    EXPECT_FALSE(InTransaction());
  }
}

TEST_F(DataManipTest, NoProcessingRefusesCommitAndInsertOnly) {
  struct Case {
    const char16_t* text;
    const char* error;
  };
  // In no-processing mode, INSERT and COMMIT are refused with their own messages, while ROLLBACK
  // succeeds.
  const Case cases[] = {
      {u"INSERT INTO L DEFAULT VALUES", "INSERT INTO not supported in no processing mode"},
      {u"START TRANSACTION; COMMIT", "COMMIT not supported in no processing mode"},
      {u"START TRANSACTION; ROLLBACK", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.text));
    const Outcome o = Run(c.text, u"NO_PROCESSING", u"1");
    if (*c.error) {
      EXPECT_THAT(o.message, HasSubstr(c.error));
    } else {
      EXPECT_EQ(o.code, 0) << o.message;
    }
    // Whether refused or not, no case leaves a row in L or an open transaction.
    EXPECT_TRUE(Rows(u"L").empty());
    EXPECT_FALSE(InTransaction());
  }
}

// ---------------------------------------------------------------- INSERT

TEST_F(DataManipTest, InsertDefaultValues) {
  // ID takes its default 1 and N has no default, so the stored row is 1 with a NULL N.
  Outcome o = Run(u"INSERT INTO T DEFAULT VALUES");
  EXPECT_EQ(o.code, 0) << o.message;
  EXPECT_EQ(o.rowsAffected, 1);
  EXPECT_EQ(Rows(u"T"), std::vector<std::string>{"1|-"});
  // The same defaults again violate the key: nothing inserted, 0 affected.
  o = Run(u"INSERT INTO T DEFAULT VALUES");
  EXPECT_NE(o.code, 0);
  EXPECT_EQ(Rows(u"T"), std::vector<std::string>{"1|-"});
  EXPECT_FALSE(InTransaction());
  // Each statement of a script keeps its own transaction: the second's
  // failure leaves the first's row.
  o = Run(u"INSERT INTO L DEFAULT VALUES; INSERT INTO T DEFAULT VALUES");
  EXPECT_NE(o.code, 0);
  EXPECT_EQ(Rows(u"L"), std::vector<std::string>{"-|7"});
  // A script reports its last statement's count.
  o = Run(u"INSERT INTO L DEFAULT VALUES; INSERT INTO L DEFAULT VALUES");
  EXPECT_EQ(o.code, 0) << o.message;
  EXPECT_EQ(o.rowsAffected, 1);
  // One row is left from the mixed script and two come from the script above.
  EXPECT_EQ(Rows(u"L").size(), 3u);
}

TEST_F(DataManipTest, InsertFailuresAtBindAndUnbuiltForms) {
  struct Case {
    const char16_t* text;
    const char* error;
  };
  // Only the unknown table's message is checked. The unknown column and the SELECT from an unknown
  // table must just fail without touching L.
  const Case cases[] = {
      {u"INSERT INTO Nope DEFAULT VALUES", "Unable to open table: \"Nope\""},
      {u"INSERT INTO L (A, Q) VALUES (1, 2)", ""},  // refused while compiling or binding
      {u"INSERT INTO L SELECT * FROM Nope", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.text));
    const Outcome o = Run(c.text);
    EXPECT_NE(o.code, 0);
    if (*c.error) {
      EXPECT_THAT(o.message, HasSubstr(c.error));
    }
    EXPECT_TRUE(Rows(u"L").empty());
    EXPECT_FALSE(InTransaction());
  }
}

TEST_F(DataManipTest, InsertColumnListBindsByName) {
  // The node is built by hand instead of from text, with a list of "n" and then "A".
  auto* insert = platform::create<TnxSqlINSERT>(nullptr);
  TnxOwned<TnxSqlINSERT> owner(insert);
  insert->SetTableNameStr(u"L");
  auto* list = platform::create<TnxSqlNodeList>(insert);
  for (const char16_t* name : {u"n", u"A"}) {
    auto* item = platform::create<TnxSqlInsertItem>(list);
    item->SetColumnNameStr(name);
    list->Add(item);
  }
  insert->SetInsertColumnList(list);
  insert->SetDatabase(proxy_);
  TnxOwned<TnxSqlContext> context(platform::create<TnxSqlContext>(proxy_, platform::now(), nullptr));
  insert->Bind(false, context.get());
  ASSERT_TRUE(insert->IsBound());
  ASSERT_EQ(insert->Columns()->Count(), 2);
  // Binding matches names without regard to case and keeps the list's order: N comes first, though
  // the list says "n" and N is the table's second field.
  EXPECT_EQ(static_cast<TnxSqlFieldProxy*>(insert->Columns()->Column(0)->Info())->Name(), u"N");
  EXPECT_EQ(static_cast<TnxSqlFieldProxy*>(insert->Columns()->Column(1)->Info())->Name(), u"A");

  // The server's request to close the target unbinds the idle node; the
  // next execution binds again.
  auto* cursor = platform::objectAs<TnxSqlAbstractCursor>(insert->Table()->Cursor());
  ASSERT_NE(cursor, nullptr);
  TnxIntfPtr<InxRequestCloseHandler> handler = cursor->OnRequestClose();
  ASSERT_TRUE(handler);
  handler->RequestClose(cursor);
  EXPECT_FALSE(insert->IsBound());
  EXPECT_EQ(insert->Table(), nullptr);
  insert->Bind(false, context.get());
  EXPECT_TRUE(insert->IsBound());

  // Q is added to the list, and the node is unbound so the next Bind resolves the names again;
  // that Bind fails and leaves the node unbound.
  auto* bad = platform::create<TnxSqlInsertItem>(list);
  bad->SetColumnNameStr(u"Q");
  list->Add(bad);
  insert->Unbind();
  EXPECT_THAT(errorText([&] { insert->Bind(false, context.get()); }),
              HasSubstr("Unknown column: L.Q"));
  EXPECT_FALSE(insert->IsBound());
}

TEST_F(DataManipTest, InsertNodeStreamTextAndClone) {
  struct Case {
    const char16_t* database;
    bool defaults;
    bool columns;
    const char16_t* text;
  };
  // The database name prints as a prefix, db.L. The DEFAULT VALUES text ends in a space, and each
  // value item prints followed by a space.
  const Case cases[] = {
      {u"", true, false, u"INSERT INTO L DEFAULT VALUES "},
      {u"db", true, false, u"INSERT INTO db.L DEFAULT VALUES "},
      {u"db", false, true, u"INSERT INTO db.L (A, N) VALUES (DEFAULT , NULL )"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.text));
    TnxOwned<TnxSqlINSERT> insert(platform::create<TnxSqlINSERT>(nullptr));
    insert->SetTableNameStr(u"L");
    insert->SetDatabaseNameStr(c.database);
    insert->SetDefaultValues(c.defaults);
    if (c.columns) {
      auto* list = platform::create<TnxSqlNodeList>(insert.get());
      for (const char16_t* name : {u"A", u"N"}) {
        auto* item = platform::create<TnxSqlInsertItem>(list);
        item->SetColumnNameStr(name);
        list->Add(item);
      }
      insert->SetInsertColumnList(list);
      // Rows to insert, as every INSERT but DEFAULT VALUES has.
      auto* rows = platform::create<TnxSqlValueListList>(insert.get());
      auto* row = platform::create<TnxSqlValueList>(rows);
      auto* defaulted = platform::create<TnxSqlValueItem>(row);
      defaulted->SetDefault(true);
      row->Add(defaulted);
      // A value item with nothing set prints as NULL.
      row->Add(platform::create<TnxSqlValueItem>(row));
      rows->Add(row);
      insert->SetValueListList(rows);
    }
    EXPECT_EQ(insert->ToString(), c.text);
    // The clone compares equal to the source and prints the same text.
    TnxOwned<TnxSqlNode> clone(insert->Clone(nullptr));
    EXPECT_TRUE(clone->Equals(insert.get()));
    EXPECT_EQ(clone->ToString(), c.text);
    TnxOwned<TnxMemoryStream> stream(platform::create<TnxMemoryStream>());
    TnxSqlPSMWriter(*stream).WriteNode(insert.get());
    stream->SetPosition(0);
    TnxSqlPSMReader reader(*stream);
    TnxOwned<TnxSqlNode> loaded(reader.ReadNode(nullptr));
    // The reader consumes the written node exactly, leaving no trailing bytes.
    EXPECT_EQ(stream->Position(), stream->Size());
    EXPECT_TRUE(loaded->Equals(insert.get()));
    EXPECT_EQ(loaded->ToString(), c.text);
  }
  // Names compare without regard to case; the form must agree.
  TnxOwned<TnxSqlINSERT> a(platform::create<TnxSqlINSERT>(nullptr));
  TnxOwned<TnxSqlINSERT> b(platform::create<TnxSqlINSERT>(nullptr));
  a->SetTableNameStr(u"l");
  b->SetTableNameStr(u"L");
  EXPECT_TRUE(a->Equals(b.get()));
  // Setting DEFAULT VALUES on one node alone makes them unequal.
  b->SetDefaultValues(true);
  EXPECT_FALSE(a->Equals(b.get()));
  // RefersTo matches L even though the node's name is l.
  EXPECT_TRUE(a->RefersTo(u"L"));
  EXPECT_FALSE(a->RefersTo(u"T"));
}

// INSERT ... VALUES from text: the rows are the query builder's VALUES
// nodes, read by position into the target's columns.
TEST_F(DataManipTest, InsertValuesFromText) {
  struct Case {
    const char16_t* text;
    const char* error;  // "" when it runs
    std::int32_t affected;
    std::vector<std::string> stored;  // L's rows afterwards, sorted
  };
  // Without a column list, values fill A and then N, and DEFAULT takes N's 7. 4 * 5 - 1 gives 19.
  // The list (N, A) with (5, -6) stores "-6|5", and CASE picks 8 because 1 < 2. A short row or a
  // string into an integer fails and keeps no row, not even the good first row.
  const Case cases[] = {
      {u"INSERT INTO L VALUES (1, 2), (3, DEFAULT), (NULL, 4 * 5 - 1)", "", 3, {"-|19", "1|2", "3|7"}},
      {u"INSERT INTO L (N, A) VALUES (5, -6)", "", 1, {"-6|5"}},
      {u"INSERT INTO L (A) VALUES (CASE WHEN 1 < 2 THEN 8 ELSE 9 END)", "", 1, {"8|7"}},
      {u"INSERT INTO L VALUES (1)", "column count does not match", 0, {}},
      {u"INSERT INTO L VALUES (1, 2), ('x', 3)", "assignment compatible", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.text));
    EmptyTable(u"L");
    const Outcome o = Run(c.text);
    if (*c.error) {
      EXPECT_NE(o.code, 0);
      EXPECT_THAT(o.message, HasSubstr(c.error));
    } else {
      EXPECT_EQ(o.code, 0) << o.message;
      EXPECT_EQ(o.rowsAffected, c.affected);
    }
    std::vector<std::string> stored = Rows(u"L");
    // Both sides are sorted because only the set of stored rows is asserted, not their file order.
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, c.stored);
    EXPECT_FALSE(InTransaction());
  }
}

// The statement's answers: a refused row is the engine's bare code, every
// row of the statement undone and none counted; a failure with a message
// passes on as the statement's failure; either way the statement runs again.
TEST_F(DataManipTest, InsertAnswersCodesAndMessagesAtItsBoundary) {
  struct Case {
    const char16_t* text;
    TnxResult code;
    const char* message;  // a part of the failure text; "" when none is checked
    std::vector<std::string> stored;  // T's rows afterwards, sorted
  };
  // A duplicate key in the second row undoes the first row too. SELECT 7, A FROM L yields two rows
  // that both have ID 7. A row of three items fails with code 9985 and its message.
  const Case cases[] = {
      {u"INSERT INTO T VALUES (5, 1), (6, 2)", 0, "", {"5|1", "6|2"}},
      {u"INSERT INTO T VALUES (5, 1), (5, 2)", nxErrKeyViolation, "", {}},
      {u"INSERT INTO T SELECT 7, A FROM L", nxErrKeyViolation, "", {}},
      {u"INSERT INTO T VALUES (5, 1), (6, 2, 3)", 9985, "Column number mismatch", {}},
  };
  EmptyTable(u"L");
  // L gets two rows, so the SELECT case inserts two rows with the same ID.
  ASSERT_EQ(Run(u"INSERT INTO L VALUES (1, 2), (3, 4)").code, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.text));
    EmptyTable(u"T");
    const Outcome o = Run(c.text);
    EXPECT_EQ(o.code, c.code) << o.message;
    if (*c.message) {
      EXPECT_THAT(o.message, HasSubstr(c.message));
    }
    std::vector<std::string> stored = Rows(u"T");
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, c.stored);
    EXPECT_FALSE(InTransaction());
    if (c.code == 0) {
      // Each successful case inserts two rows.
      EXPECT_EQ(o.rowsAffected, 2);
    }
  }
}

// The VALUES row (1, NULL, DEFAULT) gives the three item kinds; the tree
// streams, clones and prints back.
TEST_F(DataManipTest, ValuesRowItemKinds) {
  Compiled tree = compile(u"INSERT INTO L VALUES (1, NULL, DEFAULT)");
  ASSERT_EQ(tree.block->StatementList().size(), 1u);
  auto* insert = platform::objectAs<TnxSqlINSERT>(tree.block->StatementList()[0]);
  ASSERT_NE(insert, nullptr);
  auto* rows = platform::objectAs<TnxSqlValueListList>(insert->ValueListList());
  ASSERT_NE(rows, nullptr);
  ASSERT_EQ(rows->Count(), 1);
  TnxSqlValueList* row = rows->GetItem(0);
  ASSERT_EQ(row->Count(), 3);
  // The literal item holds an expression whose parent is the item itself. The NULL item is null
  // but not DEFAULT, and the DEFAULT item is only DEFAULT.
  EXPECT_NE(row->GetItem(0)->Simplex(), nullptr);
  EXPECT_EQ(row->GetItem(0)->Simplex()->Parent(), row->GetItem(0));
  EXPECT_TRUE(row->GetItem(1)->IsNull());
  EXPECT_FALSE(row->GetItem(1)->Default());
  EXPECT_TRUE(row->GetItem(2)->Default());
  // The copy is made under the block and must compare equal to the source and print the same text.
  TnxOwned<TnxSqlNode> copy(insert->Clone(tree.block.get()));
  EXPECT_TRUE(copy->Equals(insert));
  EXPECT_EQ(copy->ToString(), insert->ToString());
}

// ---------------------------------------------------------------- VALUES rows

// Rows of VALUES items written as text: "DEFAULT", "NULL" or an expression.
struct ValueRows {
  // Each expression item of rows points at an expression owned by an entry of trees, so a
  // ValueRows must outlive any call that reads its rows.
  sqltest::ExprBuilder builder;
  std::vector<sqltest::TExprTree> trees;
  std::vector<TnxSqlInsertRow> rows;
  // The match on "DEFAULT" and "NULL" is exact and case-sensitive; any other text is built as an
  // expression. The function returns *this so rows can be chained.
  ValueRows& Row(const std::vector<const char16_t*>& aItems) {
    TnxSqlInsertRow row;
    for (const char16_t* text : aItems) {
      const std::u16string_view t(text);
      if (t == u"DEFAULT") {
        row.push_back({TnxSqlInsertValue::ivDefault, nullptr});
      } else if (t == u"NULL") {
        row.push_back({TnxSqlInsertValue::ivNull, nullptr});
      } else {
        trees.push_back(builder.Build(t));
        row.push_back({TnxSqlInsertValue::ivExpression, trees.back().As()});
      }
    }
    rows.push_back(std::move(row));
    return *this;
  }
};

TEST_F(DataManipTest, ValueRowsFillColumnsByPosition) {
  struct Case {
    const char* name;
    const char16_t* table;
    std::vector<const char16_t*> columns;  // empty: every column of the table
    std::vector<std::vector<const char16_t*>> rows;
    const char* error;  // "" when the rows post
    std::int32_t affected;
    std::vector<std::string> stored;
  };
  // A shorter row fills the listed columns first, and unlisted ones take their default or NULL:
  // (N, A) with 3 gives "-|3". DEFAULT on A, which has no default, gives NULL. Here the second key
  // violation keeps the first row and counts 1, unlike at the statement level.
  const Case cases[] = {
      {"two rows into (A), N takes its default", u"L", {u"A"}, {{u"1"}, {u"2"}}, "", 2, {"1|7", "2|7"}},
      {"shorter row with a column list", u"L", {u"N", u"A"}, {{u"3"}}, "", 1, {"-|3"}},
      {"DEFAULT and NULL", u"L", {}, {{u"DEFAULT", u"NULL"}, {u"NULL", u"DEFAULT"}}, "", 2, {"-|-", "-|7"}},
      {"expressions", u"L", {}, {{u"1 + 2", u"-4"}}, "", 1, {"3|-4"}},
      {"more items than columns", u"L", {u"A"}, {{u"1", u"2"}},
       "Column number mismatch. Source has more columns than target (2 vs 1)", 0, {}},
      {"no column list, short row", u"L", {}, {{u"1"}},
       "Error in INSERT statement:Source table expression's column count does not match target table", 0, {}},
      {"string into an integer", u"L", {u"A"}, {{u"'12'"}},
       "are not assignment compatible", 0, {}},
      {"second row violates the key", u"T", {}, {{u"5", u"1"}, {u"5", u"2"}}, "code", 1, {"5|1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EmptyTable(u"L");
    EmptyTable(u"T");
    // Opened write-shared and freed before Rows reads the table again.
    TnxSqlTableProxy* table = proxy_->TableByName(nullptr, u"", c.table, u"", somWriteShared, true, u"");
    TnxColumnList columns;
    // With no column list, every field is taken in table order, and the column-list flag passed
    // below is false.
    if (c.columns.empty()) {
      for (std::int32_t i = 0; i < table->FieldCount(); ++i)
        columns.AddColumn(table->FieldNC(i)->Name(), table->FieldNC(i));
    } else {
      for (const char16_t* name : c.columns) columns.AddColumn(name, table->FieldByName(name));
    }
    ValueRows values;
    for (const auto& row : c.rows) values.Row(row);
    std::int32_t affected = 0;
    std::string error;
    TnxResult code = 0;
    try {
      nxsqlInsertValueRows(nullptr, *table, columns, !c.columns.empty(), values.rows, affected);
    } catch (const EnxSqlResultCode& e) {
      // A refused post carries the engine's code.
      code = e.ErrorCode();
    } catch (const EnxInternalSQLException& e) {
      error = e.what();
      // The column-count messages carry code 9985.
      if (error.find("Type mismatch") == std::string::npos) {
        EXPECT_EQ(e.ErrorCode(), 9985) << error;
      }
    }
    // "code" is a marker for cases that must end with a nonzero engine code instead of a message.
    if (std::string_view(c.error) == "code") {
      EXPECT_NE(code, 0);
    } else if (*c.error) {
      EXPECT_THAT(error, HasSubstr(c.error));
    } else {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(error, "");
    }
    EXPECT_EQ(affected, c.affected);
    platform::TObject::free(table);
    std::vector<std::string> stored = Rows(c.table);
    // The expected rows are sorted too, since the cases list them in any order.
    std::vector<std::string> expected = c.stored;
    std::sort(stored.begin(), stored.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(stored, expected);
  }
}

TEST_F(DataManipTest, ValueRowsFollowTheNonStrictOption) {
  // The option is set on the session, not on a statement, so the direct insert call below sees it.
  ASSERT_EQ(session_->esoOptionSet(u"NONSTRICTASSIGNMENT", u"1"), 0);
  TnxSqlTableProxy* table = proxy_->TableByName(nullptr, u"", u"L", u"", somWriteShared, true, u"");
  TnxColumnList columns;
  columns.AddColumn(u"A", table->FieldByName(u"A"));
  ValueRows values;
  values.Row({u"'12'"});
  std::int32_t affected = 0;
  EXPECT_NO_THROW(nxsqlInsertValueRows(nullptr, *table, columns, true, values.rows, affected));
  EXPECT_EQ(affected, 1);
  platform::TObject::free(table);
  // '12' is stored as 12, and N, which is not in the column list, takes its default 7.
  EXPECT_EQ(Rows(u"L"), std::vector<std::string>{"12|7"});
}

TEST_F(DataManipTest, DecimalColumnValues) {
  struct Case {
    const char16_t* expression;
    TnxFieldType target;
    std::int32_t size;
    std::int32_t decimals;
    const char16_t* value;  // the decimal text of the answer; null: "BCD overflow"
  };
  // FmtBCD keeps the literal's own digits. BCD goes through a currency at the column's scale, so
  // 0.1 + 0.2 gives 0.3 and 2.0 / 3 gives 0.66, cut rather than rounded. 1234.5 does not fit size
  // 3 with 1 decimal.
  const Case cases[] = {
      {u"1.15", nxtFmtBCD, 9, 2, u"1.15"},   // the literal's own digits
      {u"-1.15", nxtFmtBCD, 9, 2, u"-1.15"},
      {u"1.15", nxtBCD, 9, 2, u"1.15"},
      {u"0.1 + 0.2", nxtBCD, 9, 2, u"0.3"},  // through a currency at the column's scale
      {u"2.0 / 3", nxtBCD, 9, 2, u"0.66"},   // digits below the scale dropped
      {u"1234.5 * 1", nxtBCD, 3, 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.expression));
    ValueRows values;
    values.Row({c.expression});
    // The expression of the single item of the single row.
    TnxSqlSimpleExpression& e = *values.rows[0][0].Expression;
    if (!c.value) {
      EXPECT_THROW(nxsqlColumnValue(nullptr, e, c.target, c.size, c.decimals), EnxBcdOverflow);
      continue;
    }
    const platform::Variant v = nxsqlColumnValue(nullptr, e, c.target, c.size, c.decimals);
    // Compared as decimal text with '.' as the separator.
    EXPECT_EQ(nxBcdToStr(nxVarToBcd(v), u'.'), c.value);
  }
  // Stored in a DECIMAL(9,2) column, 1.15 reads back exactly.
  TnxOwned<TnxServerDataDict> dict(nxtest::proxyDictionary({{u"D", nxtFmtBCD, 9, 2}}));
  ASSERT_EQ(db_->TableBuild(false, u"DEC", u"", dict.get(), tsPersistent, false), 0);
  TnxSqlTableProxy* table = proxy_->TableByName(nullptr, u"", u"DEC", u"", somWriteShared, true, u"");
  TnxColumnList columns;
  columns.AddColumn(u"D", table->FieldByName(u"D"));
  ValueRows stored;
  stored.Row({u"1.15"});
  std::int32_t affected = 0;
  EXPECT_NO_THROW(nxsqlInsertValueRows(nullptr, *table, columns, true, stored.rows, affected));
  ASSERT_TRUE(table->First());
  // The stored value reads back as the decimal text 1.15, with no digits gained or lost on the way
  // through the table.
  EXPECT_EQ(nxBcdToStr(nxVarToBcd(table->FieldByName(u"D")->GetValue()), u'.'), u"1.15");
  platform::TObject::free(table);

  // Other expressions and targets keep their value.
  ValueRows other;
  other.Row({u"1.15 + 0"});
  const platform::Variant v = nxsqlColumnValue(nullptr, *other.rows[0][0].Expression, nxtFmtBCD, 9, 2);
  // The answer is a double, unlike the bare literal 1.15 above, whose answer was read as a
  // decimal.
  EXPECT_EQ(v.type(), platform::varDouble);
}

}  // namespace
