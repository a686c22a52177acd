#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <memory>

#include "CocoaBaseW.h"
#include "nxllStreams.h"
#include "nxsqlTestServer.h"
#include "nxsqlTestStatements.h"
#include "nxsrTimeoutHandling.h"
#include "plOs.h"

namespace blocktest {

using namespace sqlstmt;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

using Bytes = std::vector<std::uint8_t>;

// Copies everything written so far, from the stream's start to its Size, whatever its position;
// the result is compared with a golden byte list.
Bytes blockBytes(TnxMemoryStream& aStream) {
  const auto* p = static_cast<const std::uint8_t*>(aStream.Memory());
  return Bytes(p, p + aStream.Size());
}

// The bytes a node starts with in the golden lists: a fixed five-byte lead, the class name's
// length in one byte, then its characters; the one length byte fits only names shorter than 256.
Bytes nodeHeader(std::string_view aClass) {
  Bytes b{0xFF, 1, 0, 0, 0, std::uint8_t(aClass.size())};
  b.insert(b.end(), aClass.begin(), aClass.end());
  return b;
}

// A text as the test nodes write it here: its length in the first of four bytes with the other
// three zero, then its characters, so it matches only texts shorter than 256.
Bytes lstring(std::string_view aText) {
  Bytes b{std::uint8_t(aText.size()), 0, 0, 0};
  b.insert(b.end(), aText.begin(), aText.end());
  return b;
}

// Concatenates the parts in the order given; for example joined({{1}, {2, 3}}) is {1, 2, 3}.
Bytes joined(std::initializer_list<Bytes> aParts) {
  Bytes r;
  for (const Bytes& p : aParts) r.insert(r.end(), p.begin(), p.end());
  return r;
}

// Tokens over one source text, for the pragma arguments of a script.
class Tokens {
 public:
  // The token list is built over a view of tSource, which this object owns and only reads, so the
  // list and the source live and die together.
  explicit Tokens(std::u16string aSource) : tSource(std::move(aSource)) {
    tList = nxCreateOwned<TTokenList>(platform::UnicodeStringView(tSource));
  }
  // The token of the next occurrence of aText (tokens come in text order).
  PTokenRecord operator()(std::u16string_view aText) {
    // The search starts past the previous match, so the texts must be asked for in source order
    // and the same text asked twice gives its next occurrence: in u"a a" the first call finds
    // index 0, the second index 2. A text that is not found fails the current test.
    const std::size_t at = tSource.find(aText, tNext);
    EXPECT_NE(at, std::u16string::npos);
    tNext = at + aText.size();
    // The two offsets passed are the match's index plus one and its end index plus one: "gremlin"
    // at index 6 of "#OPT::gremlin::LOGGING='1'" gives 7 and 14.
    tList->AddToken(tSource.data() + at, tSource.data() + at + aText.size(), 1, 1, std::int32_t(at + 1),
                    std::int32_t(at + aText.size() + 1), 0);
    // Returns the record just added, the last one in the list.
    return tList->TokenPtr(tList->TokenCount() - 1);
  }

 private:
  std::u16string tSource;
  // Index just past the previous match, where the next search starts.
  std::size_t tNext = 0;
  TnxOwned<TTokenList> tList;
};

// A script and a context without a database.
class SqlBlockTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { registerTestStatements(); }
  static void TearDownTestSuite() { unregisterTestStatements(); }
  void SetUp() override {
    // Every test statement writes into this one journal; clearing it here keeps an earlier test's
    // calls out of this test's expectations.
    journal().clear();
    nxSetTimeout(0, true);  // no deadline: the checks between statements pass
    script = nxCreateOwned<TnxSqlBlock>();
    // A context without a database proxy, timed from now.
    context = nxCreateOwned<TnxSqlContext>(nullptr, platform::now(), nullptr);
  }
  // Appends a named test statement to the script and returns it, so the test can set its counts,
  // result, raising and other flags before Run.
  TTestStatement* Add(const std::string& aName) { return TTestStatement::AddTo(script.get(), aName); }
  TnxResult Run() {
    bool live = false;
    TnxAbstractCursor* cursor = nullptr;
    // Both counters start at -1 on every run, so a test can tell a value the script wrote from one
    // left over from an earlier run.
    rowsAffected = -1;
    recordsRead = -1;
    return script->Execute(context.get(), live, cursor, rowsAffected, recordsRead);
  }
  // The script's log as UTF-8 lines; empty when logging is off and LogList is null.
  std::vector<std::string> LogLines() {
    std::vector<std::string> lines;
    if (TnxSqlLogList* log = script->LogList())
      for (int i = 0; i < log->count(); ++i) lines.push_back(platform::toUtf8(log->strings(i)));
    return lines;
  }

  TnxOwned<TnxSqlBlock> script;
  TnxOwned<TnxSqlContext> context;
  // Written by Run; -1 means the script left it untouched.
  std::int32_t rowsAffected = -1;
  std::int32_t recordsRead = -1;
};

TEST_F(SqlBlockTest, CountsArriveInTheirPlaces) {
  // The script takes rows affected fourth and records read fifth; each
  // statement takes them the other way round.
  auto* first = Add("a");
  first->ReadCount = 11;
  first->AffectedCount = 22;
  auto* last = Add("b");
  last->ReadCount = 7;
  last->AffectedCount = 3;
  ASSERT_EQ(Run(), 0);
  // Only the last statement's counters come out: not first's 22 and 11, nor the sums 25 and 18.
  EXPECT_EQ(rowsAffected, 3);
  EXPECT_EQ(recordsRead, 7);
  EXPECT_EQ(context->RowsAffected(), 3);
  EXPECT_EQ(context->RowsRead(), 7);

  // The same through a BEGIN ... END nested in the script.
  script->Clear();
  // The nested block is created with the script as its owner and then added to it; its statement's
  // counts come out of the outer script unchanged.
  auto* inner = platform::create<TnxSqlStatementBlock>(script.get());
  script->AddStatement(inner);
  auto* deep = TTestStatement::AddTo(inner, "deep");
  deep->ReadCount = 5;
  deep->AffectedCount = 9;
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(rowsAffected, 9);
  EXPECT_EQ(recordsRead, 5);
  EXPECT_EQ(context->RowsAffected(), 9);
  EXPECT_EQ(context->RowsRead(), 5);
}

// A statement's non-zero result is returned unchanged by the script, and the statements after it
// never execute.
TEST_F(SqlBlockTest, NonZeroResultStopsTheScript) {
  Add("a");
  auto* failing = Add("b");
  failing->Result = 10241;
  failing->ReadCount = 4;
  failing->AffectedCount = 1;
  Add("c");
  EXPECT_EQ(Run(), 10241);
  // "exec c" is absent: the script stopped right after b.
  EXPECT_THAT(journal(), ElementsAre("exec a", "exec b"));
  EXPECT_EQ(context->RowsRead(), 4);  // the failed statement's counters are still copied
  EXPECT_EQ(context->RowsAffected(), 1);

  // A nested block stops as well and returns the result; its failed
  // statement's counters stay out of the context.
  script->Clear();
  journal().clear();
  auto* inner = platform::create<TnxSqlStatementBlock>(script.get());
  script->AddStatement(inner);
  auto* ok = TTestStatement::AddTo(inner, "x");
  ok->AffectedCount = 2;
  auto* bad = TTestStatement::AddTo(inner, "y");
  bad->Result = 9;
  bad->AffectedCount = 5;
  TTestStatement::AddTo(inner, "z");
  Add("after");
  // The inner code 9 reaches the outer script, and "after", on the outer level, does not run
  // either.
  EXPECT_EQ(Run(), 9);
  EXPECT_THAT(journal(), ElementsAre("exec x", "exec y"));
}

// An exception thrown by a statement leaves the script, but no execution scope stays on the
// context and the lock container ends with no use left.
TEST_F(SqlBlockTest, ExceptionPropagatesAndLeavesNoScope) {
  Add("a");
  Add("b")->Raise = true;
  Add("c");
  EXPECT_THAT(errorOf<EnxInternalSQLException>([&] { Run(); }), HasSubstr("statement b failed"));
  EXPECT_THAT(journal(), ElementsAre("exec a", "exec b"));
  EXPECT_EQ(context->ExecScopesTail(), nullptr);
  EXPECT_EQ(script->LockContainer()->UseCount(), 0);
}

TEST_F(SqlBlockTest, StatementBlockRunsAsMainOrNestedBlock) {
  // Run directly, a statement block opens the main scope: RETURN ends it.
  auto block = nxCreateOwned<TnxSqlStatementBlock>(nullptr);
  TTestStatement::AddTo(block.get(), "a");
  bool live = false;
  TnxAbstractCursor* cursor = nullptr;
  std::int32_t read = 0, affected = 0;
  // A block that is itself a statement takes records read fourth and rows affected fifth, the
  // opposite of the script.
  EXPECT_EQ(block->Execute(context.get(), live, cursor, read, affected), 0);
  // The main scope the block opened is gone once it returns.
  EXPECT_EQ(context->ExecScopesTail(), nullptr);

  // Inside an outer scope it opens a nested one.
  TnxSqlExecScope outer(estLoop);
  // The pushed loop scope is what makes the block open a nested scope instead of a main one.
  context->PushExecScope(outer);
  context->SetEndPC(1);
  EXPECT_EQ(block->Execute(context.get(), live, cursor, read, affected), 0);
  // The nested scope is popped on return, leaving the outer one as the tail; the test pops the
  // outer one itself.
  EXPECT_EQ(context->ExecScopesTail(), &outer);
  context->PopExecScope(false);
  // One execution for each way of running, main and nested.
  EXPECT_THAT(journal(), ElementsAre("exec a", "exec a"));
}

// A statement flagged Unbinding makes the script unbind every statement before it, last first,
// before executing it; "d", which comes after, is only executed.
TEST_F(SqlBlockTest, NeedsUnbindingUnbindsEarlierStatementsFromTheLastBack) {
  Add("a");
  Add("b");
  Add("alter")->Unbinding = true;
  Add("d");
  ASSERT_EQ(Run(), 0);
  EXPECT_THAT(journal(), ElementsAre("exec a", "exec b", "unbind b", "unbind a", "exec alter", "exec d"));
}

TEST_F(SqlBlockTest, LoggingLinesAndTimings) {
  auto* statement = Add("SELECT 1");
  statement->ReadCount = 7;
  statement->AffectedCount = 3;
  script->SetLogging(true);
  script->SetLogging(true);  // no second version line
  ASSERT_EQ(Run(), 0);
  const std::vector<std::string> lines = LogLines();
  // Five lines: version, separator, the statement, its counts and the elapsed time.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_THAT(lines[0], MatchesRegex(R"(\[000000\] Engine version: 4\.7501 .+)"));
  // substr(9) drops the "[NNNNNN] " prefix, nine characters as long as the milliseconds fit six
  // digits; the loop below checks that every line has such a prefix.
  EXPECT_EQ(lines[1].substr(9), std::string(62, '='));
  EXPECT_EQ(lines[2].substr(9), "Executing SELECT 1;");
  EXPECT_EQ(lines[3].substr(9), "Rows read:7 Affected:3");
  EXPECT_THAT(lines[4].substr(9), MatchesRegex(R"(Elapsed time \(ms\):[0-9]+)"));
  for (const std::string& line : lines) EXPECT_THAT(line, MatchesRegex(R"(\[[0-9]{6,}\] .*)"));

  // Indentation and empty lines; verbose lines only while verbose.
  script->Indent();
  script->Indent();
  script->LogNormal(u"deep");
  script->Outdent();
  script->Outdent();
  script->Outdent();  // never below 0
  script->LogNormal(u"flat");
  script->LogNormal(u"");
  script->LogVerbose(u"hidden");
  script->SetVerboseLogging(true);
  script->SetVerboseLogging(true);
  script->LogVerbose(u"shown");
  const std::vector<std::string> more = LogLines();
  // The five earlier lines plus deep, flat, the space line, Verbose=ON and shown; "hidden" and a
  // second Verbose=ON are absent.
  ASSERT_EQ(more.size(), 10u);
  // Two Indents give four spaces, so each level adds two; three Outdents after two leave the level
  // at zero, so "flat" has none.
  EXPECT_EQ(more[5].substr(9), "    deep");
  EXPECT_EQ(more[6].substr(9), "flat");
  // An empty message is logged as a single space.
  EXPECT_EQ(more[7].substr(9), " ");
  EXPECT_EQ(more[8].substr(9), "Verbose=ON");
  EXPECT_EQ(more[9].substr(9), "shown");

  // Switching logging off drops the whole list, and later messages do not create a new one.
  script->SetLogging(false);
  EXPECT_EQ(script->LogList(), nullptr);
  script->LogNormal(u"gone");
  EXPECT_EQ(script->LogList(), nullptr);
}

// Verbose logging alone switches logging on, so the version line comes first and Verbose=ON
// second.
TEST_F(SqlBlockTest, VerboseLoggingSwitchesLoggingOn) {
  script->SetVerboseLogging(true);
  EXPECT_TRUE(script->Logging());
  const std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], HasSubstr("Engine version: 4.7501"));
  EXPECT_EQ(lines[1].substr(9), "Verbose=ON");
}

TEST_F(SqlBlockTest, LogListPrefixesMilliseconds) {
  TnxSqlLogList log;
  EXPECT_EQ(log.Add(u"first"), 0);
  EXPECT_EQ(platform::toUtf8(log.strings(0)), "[000000] first");
  // Moving LastLog back 1234567 ms makes the next prefix at least 1234567, seven digits: six is
  // only the minimum width, and the pattern allows up to 1234599 for the time the call itself
  // takes.
  log.LastLog -= 1234567;  // as if the previous line were that long ago
  log.Add(u"later");
  EXPECT_THAT(platform::toUtf8(log.strings(1)), MatchesRegex(R"(\[12345[0-9]{2}\] later)"));
}

// Without a switch list the default comes back. With one, names match regardless of case
// ("hashjoin" finds "HashJoin"), a null object means off and any other object means on, and an
// unlisted name gets the default; a verbose line is logged only when the listed value differs from
// the default asked for.
TEST_F(SqlBlockTest, FeatureEnabledLogsOnlyChangedValues) {
  EXPECT_TRUE(script->FeatureEnabled(u"HashJoin", true));  // no switches at all
  platform::TStringList switches;
  switches.addObject(u"HashJoin", nullptr);
  switches.addObject(u"MergeJoin", &switches);  // any object: on
  script->SetFeatureSwitches(&switches);
  script->SetFeatureSwitches(nullptr);  // ignored
  // Verbose is switched on before the loop, so its version and Verbose=ON lines fall into each
  // case's before count.
  script->SetVerboseLogging(true);
  struct Case {
    const char16_t* name;
    bool def;
    bool expected;
    const char* logged;
  } cases[] = {
      {u"hashjoin", true, false, "Optional setting \"hashjoin\" explicitly changed to False"},
      {u"HashJoin", false, false, nullptr},
      {u"MergeJoin", false, true, "Optional setting \"MergeJoin\" explicitly changed to True"},
      {u"MergeJoin", true, true, nullptr},
      {u"Unknown", true, true, nullptr},
  };
  for (const Case& c : cases) {
    // Counting the lines before each call leaves exactly that call's own line to check.
    const std::size_t before = LogLines().size();
    EXPECT_EQ(script->FeatureEnabled(c.name, c.def), c.expected) << platform::toUtf8(c.name);
    const std::vector<std::string> lines = LogLines();
    if (c.logged) {
      ASSERT_EQ(lines.size(), before + 1);
      EXPECT_EQ(lines.back().substr(9), c.logged);
    } else {
      EXPECT_EQ(lines.size(), before);
    }
  }
}

// "twice" changes on two loops, "never" on none, and "fixed" has simplification disallowed, so it
// logs nothing and keeps its 5 changes.
TEST_F(SqlBlockTest, SimplifyLogsEachStepVerbosely) {
  Add("twice")->Changes = 2;
  Add("never");
  auto* fixed = Add("fixed");
  fixed->Changes = 5;
  fixed->SetAllowSimplification(false);
  script->SetVerboseLogging(true);
  EXPECT_TRUE(script->Simplify(context.get()));
  std::vector<std::string> lines = LogLines();
  lines.erase(lines.begin(), lines.begin() + 2);  // version and Verbose=ON
  for (std::string& line : lines) line = line.substr(9);
  // Each simplified statement is framed by space lines, with one loop line and one "New form:"
  // line per change; a statement whose first try changes nothing gets an indented "no change".
  EXPECT_THAT(lines, ElementsAre(" ", "Simplifying: twice;", "Simplification Loop 1", "New form:twice';", " ",
                                 "Simplification Loop 2", "New form:twice'';", " ", " ", "Simplifying: never;",
                                 "  no change", " "));
  EXPECT_EQ(fixed->Changes, 5);
  // A second pass changes nothing, since "twice" has no changes left, so Simplify answers false.
  EXPECT_FALSE(script->Simplify(context.get()));
}

// With exactly one statement, WHERE and FIRST evaluation go to it and give its answers, true and
// 42; with two statements both raise.
TEST_F(SqlBlockTest, WhereAndFirstNeedExactlyOneStatement) {
  auto* only = Add("a");
  EXPECT_EQ(script->EvaluateWhere(context.get()), tsbTrue);
  EXPECT_EQ(script->EvaluateFirst(context.get()).toInt32(), 42);
  EXPECT_FALSE(script->WhereIsValidFilterStatement());
  (void)only;
  Add("b");
  for (auto call : {std::function<void()>([&] { script->EvaluateWhere(context.get()); }),
                    std::function<void()>([&] { script->EvaluateFirst(context.get()); })})
    EXPECT_THAT(errorOf<EnxInternalSQLException>(call), HasSubstr("Stand-alone SQL statement expected"));
  EXPECT_FALSE(script->WhereIsValidFilterStatement());
}

TEST_F(SqlBlockTest, ParameterAccessIsChecked) {
  const platform::Variant one(1);
  EXPECT_THAT(errorOf<EnxInternalSQLException>([&] { script->SetParameter(0, one, nxptInput, nullptr, nxtInt32); }),
              HasSubstr("Error: Attempt to set parameter on non-parameterized query"));
  EXPECT_THAT(errorOf<EnxInternalSQLException>([&] { script->GetParameter(0, nxptInput); }),
              HasSubstr("Error: Attempt to get parameter on non-parameterized query"));
  auto* statement = Add("s");
  statement->IncParmCount();
  statement->IncParmCount();
  // Markers, but no value yet.
  EXPECT_THAT(errorOf<EnxInternalSQLException>([&] { script->GetParameter(0, nxptInput); }),
              HasSubstr("Error: Attempt to get parameter on non-parameterized query"));
  // Two IncParmCount calls allow indexes 0 and 1 only, so -1, 2 and 1000 are refused, each with
  // its index in the message.
  for (std::int32_t bad : {-1, 2, 1000}) {
    EXPECT_THAT(errorOf<EnxInternalSQLException>([&] { script->SetParameter(bad, one, nxptInput, nullptr, nxtInt32); }),
                HasSubstr("parameter " + std::to_string(bad) + ";"));
  }
  script->SetParameter(1, platform::Variant(u"x"), nxptInput, nullptr, nxtWideString);
  // A value set at index 1 is read back as it was set.
  EXPECT_EQ(script->GetParameter(1, nxptInput).toString(), u"x");
  for (std::int32_t bad : {-1, 2}) {
    EXPECT_THAT(errorOf<EnxInternalSQLException>([&] { script->GetParameter(bad, nxptInput); }),
                HasSubstr("parameter " + std::to_string(bad) + ";"));
  }
}

TEST_F(SqlBlockTest, UnknownSwitchOwnerRaises8712) {
  Tokens t(u"#OPT::gremlin::LOGGING='1'");
  PTokenRecord group = t(u"gremlin");
  PTokenRecord option = t(u"LOGGING");
  PTokenRecord value = t(u"'1'");
  script->AddSwitch(group, option, value);
  Add("a");
  // The try and catch check the exception's code and text, not only its type.
  try {
    Run();
    FAIL() << "no exception";
  } catch (const EnxSqlException& e) {
    EXPECT_EQ(e.ErrorCode(), 8712);
    EXPECT_EQ(platform::toUtf8(e.ErrorString()), "\"gremlin\" is not a valid option owner");
  }
  EXPECT_TRUE(journal().empty());
}

TEST_F(SqlBlockTest, TimeoutPragma) {
  Add("a");
  Tokens t(u"#T 4294967295 #T 50");
  // A 100000 ms deadline from now is the baseline both runs are compared with.
  nxSetTimeout(100000, true);
  const std::int64_t before = nxGetThreadDeadline();
  script->SetTimeoutStr(t(u"4294967295"));  // reads as -1
  ASSERT_EQ(Run(), 0);
  // The -1 timeout leaves the thread's deadline exactly where it was.
  EXPECT_EQ(nxGetThreadDeadline(), before);

  script->SetTimeoutStr(t(u"50"));
  // now is taken before Run, so a deadline set during Run from a later tick count is at least now
  // + 50.
  const std::int64_t now = std::int64_t(nxTickCount64());
  ASSERT_EQ(Run(), 0);
  EXPECT_GE(nxGetThreadDeadline(), now + 50);
  // The 50 ms deadline replaces the baseline, which lies about 100000 ms ahead.
  EXPECT_LT(nxGetThreadDeadline(), before);
  // Clearing the deadline keeps the 50 ms one out of the tests that follow.
  nxSetTimeout(0, true);
}

TEST_F(SqlBlockTest, StreamLayout) {
  script->SetAtomic(true);
  Add("a");
  Add("bc");
  TnxMemoryStream stream;
  TnxSqlPSMWriter writer(stream);
  writer.WriteNode(script.get());
  // Int count, the statement nodes, Bool Atomic.
  const Bytes golden = joined({nodeHeader("TnxSqlBlock"), {2, 0, 0, 0}, nodeHeader("TTestStatement"), lstring("a"),
                               nodeHeader("TTestStatement"), lstring("bc"), {1}});
  // The whole stream must match byte for byte, ATOMIC included.
  EXPECT_EQ(blockBytes(stream), golden);

  // Rewound to read the same bytes back: the loaded block keeps ATOMIC, equals the original and
  // owns its statements.
  stream.SetPosition(0);
  TnxSqlPSMReader reader(stream);
  TnxOwned<TnxSqlNode> loaded(reader.ReadNode(nullptr));
  auto* block = platform::objectAs<TnxSqlBlock>(loaded.get());
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(block->Atomic());
  EXPECT_TRUE(block->Equals(script.get()));
  ASSERT_EQ(block->StatementList().size(), 2u);
  EXPECT_EQ(block->StatementList()[1]->Owner(), block);
  // A script writes each statement followed by ";" with no space; a statement block writes "; ",
  // as CopyCompareAndText shows.
  EXPECT_EQ(block->ToString(), u"a;bc;");

  // A block holding a node that is not a statement does not load.
  TnxMemoryStream bad;
  // A statement block that claims one child whose node is a TTestLockPart; the reader refuses it.
  const Bytes badBytes = joined({nodeHeader("TnxSqlStatementBlock"), {1, 0, 0, 0}, nodeHeader("TTestLockPart"), {0}});
  bad.WriteBuffer(badBytes.data(), std::int32_t(badBytes.size()));
  bad.SetPosition(0);
  TnxSqlPSMReader badReader(bad);
  EXPECT_THAT(errorOf<EnxInternalSQLException>([&] { TnxOwned<TnxSqlNode> n(badReader.ReadNode(nullptr)); }),
              HasSubstr("not a statement node"));
}

TEST_F(SqlBlockTest, CopyCompareAndText) {
  auto block = nxCreateOwned<TnxSqlStatementBlock>(nullptr);
  block->SetAtomic(true);
  TTestStatement::AddTo(block.get(), "x");
  TTestStatement::AddTo(block.get(), "y");
  // The clone holds copies of both statements whose parent is the clone itself.
  TnxOwned<TnxSqlNode> copy(block->Clone(nullptr));
  auto* copied = static_cast<TnxSqlStatementBlock*>(copy.get());
  EXPECT_TRUE(copied->Equals(block.get()));
  EXPECT_FALSE(copied->Atomic());  // ATOMIC is not copied
  EXPECT_EQ(copied->StatementList()[0]->Parent(), copied);
  EXPECT_EQ(copied->ToString(), u"x; y; ");
  TTestStatement::AddTo(copied, "z");
  // A third statement in the copy makes the two unequal.
  EXPECT_FALSE(copied->Equals(block.get()));
  // Assigning a statement block to a script raises, naming both classes.
  EXPECT_THAT(errorOf<EnxInternalSQLException>([&] { script->Assign(*block); }),
              HasSubstr("TnxSqlStatementBlock not compatible with TnxSqlBlock"));
  EXPECT_EQ(script->GetLastStatement(), nullptr);
  Add("last");
  EXPECT_EQ(script->GetLastStatement()->ToString(), u"last");
  // A null statement is not added; the list keeps its one entry.
  script->AddStatement(nullptr);
  EXPECT_EQ(script->StatementList().size(), 1u);
}

}  // namespace blocktest

namespace blockservertest {

using namespace sqlstmt;
using blocktest::Tokens;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Scripts over a real database: transactions, options and rows.
class SqlBlockServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { registerTestStatements(); }
  static void TearDownTestSuite() { unregisterTestStatements(); }
  void SetUp() override {
    // Every test gets a fresh server with an empty table t; the script takes the server's
    // statement and proxy as its owner, and the context uses the same proxy.
    journal().clear();
    server = std::make_unique<sqlserver::SqlServer>();
    server->BuildTable(u"t");
    script = nxCreateOwned<TnxSqlBlock>();
    script->SetOwnerStatement(server->Statement(), server->Proxy());
    context = nxCreateOwned<TnxSqlContext>(server->Proxy(), platform::now(), nullptr);
  }
  // Context and script go before the server, and a transaction still open is aborted, so the
  // server is never reset with one left open.
  void TearDown() override {
    context.reset();
    script.reset();
    if (server->InTransaction()) server->Proxy()->AbortTransaction();
    server.reset();
  }
  // A fresh database for the next case of a table.
  void Restart() {
    TearDown();
    SetUp();
  }
  // The template argument lets a test add TTestBegin, TTestCommit or TTestRollback; a null aBlock
  // means the script itself.
  template <class T = TTestStatement>
  T* Add(const std::string& aName, TnxSqlStatementBlock* aBlock = nullptr) {
    return TTestStatement::AddTo<T>(aBlock ? aBlock : script.get(), aName);
  }
  // A test statement that inserts key aKey into t, named "insert N" in the journal.
  TTestStatement* AddInsert(std::int32_t aKey, TnxSqlStatementBlock* aBlock = nullptr) {
    auto* s = Add("insert " + std::to_string(aKey), aBlock);
    s->InsertTable = u"t";
    s->InsertKey = aKey;
    return s;
  }
  // A BEGIN ... END block owned by the script and appended to it, ATOMIC or not.
  TnxSqlStatementBlock* AddBlock(bool aAtomic) {
    auto* block = platform::create<TnxSqlStatementBlock>(script.get());
    block->SetAtomic(aAtomic);
    script->AddStatement(block);
    return block;
  }
  TnxResult Run() {
    // The database is bound on every run, and the journal is cleared afterwards, so only calls
    // made while executing are left to check.
    script->BindDatabase(server->Proxy(), nullptr);
    journal().clear();
    bool live = false;
    TnxAbstractCursor* cursor = nullptr;
    std::int32_t affected = 0, read = 0;
    return script->Execute(context.get(), live, cursor, affected, read);
  }
  void SetOption(const char16_t* aName, const char16_t* aValue) {
    // ASSERT inside a void helper returns from the helper only; a failed set is reported, but the
    // test goes on.
    ASSERT_EQ(server->Statement()->esoOptionSet(aName, aValue), 0);
  }

  std::unique_ptr<sqlserver::SqlServer> server;
  TnxOwned<TnxSqlBlock> script;
  TnxOwned<TnxSqlContext> context;
};

TEST_F(SqlBlockServerTest, DDLInsideATransactionIsRefusedBeforeAnythingRuns) {
  Add<TTestBegin>("begin");
  AddInsert(1);
  Add("create")->DDL = true;
  Add<TTestCommit>("commit");
  // The null value leaves the option unset; "0", "01" and the empty text do not turn it on either,
  // so all four cases refuse the DDL.
  for (const char16_t* value : {static_cast<const char16_t*>(nullptr), u"0", u"01", u""}) {
    if (value) SetOption(u"AUTOCOMMITONDDL", value);
    EXPECT_THAT(errorOf<EnxInternalSQLException>([&] { Run(); }),
                HasSubstr("DDL statements cannot execute while a transaction is active"));
    // Nothing executes, not even the BEGIN: the check comes before the first statement.
    EXPECT_TRUE(journal().empty());
  }
  EXPECT_EQ(server->RowCount(u"t"), 0u);

  // A transaction open before the script counts too; one committed inside does not.
  script->Clear();
  Add("create")->DDL = true;
  // A transaction opened outside the script, before it runs.
  ASSERT_EQ(server->Proxy()->StartTransaction(false, false, false, false), 0);
  EXPECT_THAT(errorOf<EnxInternalSQLException>([&] { Run(); }), HasSubstr("DDL statements cannot execute"));
  // Aborted so that the next case starts without it.
  server->Proxy()->AbortTransaction();
  script->Clear();
  Add<TTestBegin>("begin");
  Add<TTestRollback>("rollback");
  Add("create")->DDL = true;
  // BEGIN followed by ROLLBACK leaves no transaction open, so the DDL runs.
  EXPECT_EQ(Run(), 0);
  EXPECT_THAT(journal(), ElementsAre("exec begin", "exec rollback", "exec create"));
}

TEST_F(SqlBlockServerTest, AutoCommitOnDDLCommitsBeforeAndRestartsAfter) {
  for (const char16_t* value : {u"1", u"yes"}) {
    // Restart gives each option value an empty table and a new script.
    Restart();
    SetOption(u"AUTOCOMMITONDDL", value);
    Add<TTestBegin>("begin");
    AddInsert(1);
    Add("create")->DDL = true;
    AddInsert(2);
    Add<TTestRollback>("rollback");
    EXPECT_EQ(Run(), 0);
    // Row 1 was committed before the DDL; row 2 ran in the new transaction
    // and went with the ROLLBACK.
    EXPECT_EQ(server->RowCount(u"t"), 1u) << platform::toUtf8(value);
    EXPECT_FALSE(server->InTransaction());
    EXPECT_THAT(journal(), ElementsAre("exec begin", "exec insert 1", "exec create", "exec insert 2", "exec rollback"));
  }
}

// Only "1" switches NO_PROCESSING on; "true", "01" and "0" leave it off. When on, each statement
// sees it once, the count is back to 0 afterwards, and the statements are unbound first to last
// after the run.
TEST_F(SqlBlockServerTest, NoProcessingRaisesTheThreadCountAndUnbinds) {
  struct Case {
    const char16_t* value;
    bool on;
  } cases[] = {{u"1", true}, {u"true", false}, {u"01", false}, {u"0", false}};
  for (const Case& c : cases) {
    Restart();
    SetOption(u"NO_PROCESSING", c.value);
    auto* first = Add("a");
    auto* second = Add("b");
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(first->SeenNoProcessing, c.on ? 1 : 0) << platform::toUtf8(c.value);
    EXPECT_EQ(second->SeenNoProcessing, c.on ? 1 : 0);
    EXPECT_EQ(NoProcessingCount, 0);
    if (c.on)
      EXPECT_THAT(journal(), ElementsAre("exec a", "exec b", "unbind a", "unbind b"));
    else
      EXPECT_THAT(journal(), ElementsAre("exec a", "exec b"));
  }
  // Also after an exception.
  Restart();
  SetOption(u"NO_PROCESSING", u"1");
  Add("a")->Raise = true;
  Add("b");
  EXPECT_THAT(errorOf<EnxInternalSQLException>([&] { Run(); }), HasSubstr("statement a failed"));
  EXPECT_EQ(NoProcessingCount, 0);
  // After an exception "b" is unbound as well, although it never ran.
  EXPECT_THAT(journal(), ElementsAre("exec a", "unbind a", "unbind b"));
}

// The exception aborts the explicit transaction opened by BEGIN, and row 1 goes with it.
TEST_F(SqlBlockServerTest, ExceptionAbortsTheOpenExplicitTransaction) {
  Add<TTestBegin>("begin");
  AddInsert(1);
  Add("boom")->Raise = true;
  EXPECT_THAT(errorOf<EnxInternalSQLException>([&] { Run(); }), HasSubstr("statement boom failed"));
  EXPECT_FALSE(server->Proxy()->ExplicitTransInProgress());
  EXPECT_FALSE(server->InTransaction());
  EXPECT_EQ(server->RowCount(u"t"), 0u);
}

TEST_F(SqlBlockServerTest, SwitchesSetAndClearOwnerOptions) {
  Tokens t(u"#OPT::Statement::A='x' #OPT::DATABASE::B='it''s' #OPT::session::C='1' #OPT::transcontext::D "
           u"#OPT::statement::E");
  struct Pragma {
    const char16_t* group;
    const char16_t* option;
    const char16_t* value;
  } pragmas[] = {{u"Statement", u"A", u"'x'"},
                 {u"DATABASE", u"B", u"'it''s'"},
                 {u"session", u"C", u"'1'"},
                 {u"transcontext", u"D", nullptr},
                 {u"statement", u"E", nullptr}};
  for (const Pragma& p : pragmas) {
    PTokenRecord group = t(p.group);
    PTokenRecord option = t(p.option);
    PTokenRecord value = p.value ? t(p.value) : nullptr;
    script->AddSwitch(group, option, value);
  }
  ASSERT_EQ(server->Db()->TransContext()->esoOptionSet(u"D", u"old"), 0);
  ASSERT_EQ(server->Statement()->esoOptionSet(u"E", u"old"), 0);
  Add("a");
  EXPECT_EQ(Run(), 0);
  nxString value;
  EXPECT_EQ(server->Statement()->esoOptionGet(u"A", value), 0);
  EXPECT_EQ(value, u"x");
  EXPECT_EQ(server->Db()->esoOptionGet(u"B", value), 0);
  EXPECT_EQ(value, u"it''s");  // one pair of enclosing quotes goes
  EXPECT_EQ(server->Session()->esoOptionGet(u"C", value), 0);
  EXPECT_EQ(value, u"1");
  EXPECT_EQ(server->Db()->TransContext()->esoOptionGet(u"D", value), 8712);
  EXPECT_EQ(server->Statement()->esoOptionGet(u"E", value), 8712);
}

TEST_F(SqlBlockServerTest, NestedBlockMustNotLeaveATransactionOpen) {
  // The outer BEGIN ... END is the main block; the inner one is nested.
  TnxSqlStatementBlock* outer = AddBlock(false);
  auto* inner = platform::create<TnxSqlStatementBlock>(outer);
  outer->AddStatement(inner);
  Add<TTestBegin>("begin", inner);
  AddInsert(1, inner);
  // The nested block returns with BEGIN TRANSACTION still open, and the script raises.
  EXPECT_THAT(errorOf<EnxInternalSQLException>([&] { Run(); }),
              HasSubstr("A transaction started with BEGIN TRANSACTION must be explicitly committed or rolled back"));
  EXPECT_FALSE(server->Proxy()->ExplicitTransInProgress());  // the script aborted it
  EXPECT_FALSE(server->InTransaction());

  // At script level, and in a main block, a transaction may stay open.
  script->Clear();
  Add<TTestBegin>("begin");
  AddInsert(2, AddBlock(false));
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(server->Proxy()->ExplicitTransInProgress());
  EXPECT_TRUE(server->InTransaction());
  // Both the transaction and the explicit flag are cleared, leaving TearDown with nothing open.
  server->Proxy()->AbortTransaction();
  server->Proxy()->SetExplicitTransInProgress(false);
}

// A statement that fails inside a nested block after BEGIN TRANSACTION: its
// own failure is the answer, by code as by exception (the code was replaced
// by the message about the open transaction), nothing after it runs, and
// the script aborts the transaction with the row.
TEST_F(SqlBlockServerTest, NestedBlockAnswersItsFailureNotTheTransactionItLeavesOpen) {
  for (const bool raise : {false, true}) {
    SCOPED_TRACE(raise ? "raises" : "code");
    Restart();
    TnxSqlStatementBlock* outer = AddBlock(false);
    auto* inner = platform::create<TnxSqlStatementBlock>(outer);
    outer->AddStatement(inner);
    Add<TTestBegin>("begin", inner);
    AddInsert(1, inner);
    TTestStatement* failing = Add("fails", inner);
    // Either a failing code with no exception, or an exception with a zero code.
    failing->Result = raise ? 0 : 10241;
    failing->Raise = raise;
    Add<TTestCommit>("commit", inner);
    if (raise)
      EXPECT_THAT(errorOf<EnxInternalSQLException>([&] { Run(); }), HasSubstr("statement fails failed"));
    else
      EXPECT_EQ(Run(), 10241);
    // The COMMIT after the failing statement never runs.
    EXPECT_THAT(journal(), ElementsAre("exec begin", "exec insert 1", "exec fails"));
    EXPECT_FALSE(server->Proxy()->ExplicitTransInProgress());
    EXPECT_FALSE(server->InTransaction());
    EXPECT_EQ(server->RowCount(u"t"), 0u);
  }
}

// An ATOMIC block met while a BEGIN transaction is open raises before its insert runs, and no
// transaction is left afterwards.
TEST_F(SqlBlockServerTest, AtomicIsRefusedInsideAnExplicitTransaction) {
  Add<TTestBegin>("begin");
  TnxSqlStatementBlock* atomic = AddBlock(true);
  AddInsert(1, atomic);
  EXPECT_THAT(errorOf<EnxInternalSQLException>([&] { Run(); }),
              HasSubstr("Error on ATOMIC request. Explicit transaction already in progress - nested transactions "
                        "are not supported"));
  EXPECT_THAT(journal(), ElementsAre("exec begin"));
  EXPECT_FALSE(server->InTransaction());
}

TEST_F(SqlBlockServerTest, AtomicCommitsOrRollsBackAsOne) {
  // Success: both rows, committed, no transaction left.
  TnxSqlStatementBlock* atomic = AddBlock(true);
  AddInsert(1, atomic);
  AddInsert(2, atomic);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(server->RowCount(u"t"), 2u);
  EXPECT_FALSE(server->InTransaction());
  EXPECT_FALSE(server->Proxy()->ExplicitTransInProgress());

  // A failing second statement takes the first one's row with it.
  script->Clear();
  atomic = AddBlock(true);
  AddInsert(3, atomic);
  Add("fails", atomic)->Result = 10241;
  AddInsert(4, atomic);
  EXPECT_EQ(Run(), 10241);
  EXPECT_THAT(journal(), ElementsAre("exec insert 3", "exec fails"));
  // Still the two rows from the first part; row 3 was rolled back with the failure.
  EXPECT_EQ(server->RowCount(u"t"), 2u);
  EXPECT_FALSE(server->InTransaction());
  EXPECT_FALSE(server->Proxy()->ExplicitTransInProgress());

  // So does an exception; the same block run as the main block.
  auto block = nxCreateOwned<TnxSqlStatementBlock>(nullptr);
  block->SetAtomic(true);
  AddInsert(5, block.get());
  Add("boom", block.get())->Raise = true;
  // Run is not used here, so the block is given the database directly.
  block->SetDatabase(server->Proxy());
  bool live = false;
  TnxAbstractCursor* cursor = nullptr;
  std::int32_t read = 0, affected = 0;
  EXPECT_THAT(errorOf<EnxInternalSQLException>([&] { block->Execute(context.get(), live, cursor, read, affected); }),
              HasSubstr("statement boom failed"));
  // Row 5 was rolled back too.
  EXPECT_EQ(server->RowCount(u"t"), 2u);
  EXPECT_FALSE(server->InTransaction());
}

TEST_F(SqlBlockServerTest, AtomicWhoseTransactionCannotStartRunsNothing) {
  TnxSqlStatementBlock* atomic = AddBlock(true);
  AddInsert(1, atomic);
  Add("after");
  server->Db()->TransContext()->Failed();  // every start is refused from now on
  const TnxResult result = Run();
  // The refused start is answered with a non-zero result, and nothing runs, not even "after"
  // outside the block.
  EXPECT_NE(result, 0);
  EXPECT_TRUE(journal().empty());
  EXPECT_FALSE(server->Proxy()->ExplicitTransInProgress());
}

TEST_F(SqlBlockServerTest, SetPasswordsReachTheSession) {
  // The table secret needs the password pw, so opening it without one fails.
  server->BuildTable(u"secret", u"pw");
  EXPECT_NE(server->OpenPlain(u"secret"), 0);
  auto set = [&](TnxSqlSetPasswordsMode aMode, std::vector<nxString> aList) {
    auto node = nxCreateOwned<TnxSqlSetPasswords>(nullptr);
    node->SetMode(aMode);
    for (const nxString& p : aList) node->AddPassword(p);
    return node;
  };
  struct Step {
    TnxSqlSetPasswordsMode mode;
    std::vector<nxString> list;
    bool opens;
  } steps[] = {
      {spAddList, {u"other", u"pw"}, true},  {spRemoveList, {u"pw"}, false},
      {spReplaceWithList, {u"pw"}, true},    {spRemoveAll, {}, false},
      {spReplaceWithList, {u"x"}, false},
  };
  // Each step works on the session's list as left by the one before: adding pw opens, removing it
  // closes, replacing with pw opens, removing all closes, and replacing with x alone closes.
  for (const Step& s : steps) {
    EXPECT_EQ(set(s.mode, s.list)->ExecuteDirect(server->Db()), 0);
    // A fresh node's text length only labels the failing step.
    EXPECT_EQ(server->OpenPlain(u"secret") == 0, s.opens) << set(s.mode, s.list)->ToString().size();
  }
  // Bound into a script, the statement goes through the database proxy.
  auto* node = platform::create<TnxSqlSetPasswords>(script.get());
  node->SetMode(spAddList);
  node->AddPassword(u"pw");
  script->AddStatement(node);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(server->OpenPlain(u"secret"), 0);
}

}  // namespace blockservertest
