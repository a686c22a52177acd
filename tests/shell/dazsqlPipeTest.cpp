// dazsql through pipes: modes, errors with their places, exit status,
// -bail, .read, parameters, alignment of Japanese text, the commands that
// show the schema, and the starts that must end before anything is written.
#include <gtest/gtest.h>

#include <regex>

#include "dzShellDriver.h"
#include "nxTestWatchdog.h"

using namespace dzshelltest;

namespace {

// A database with one table of three rows, made through the shell itself
// once; each test works on a copy of its own.
struct PipeFixture : ::testing::Test {
  // Holds the template database's path in one process-wide string: SetUpTestSuite fills it once,
  // and every SetUp copies from it.
  static std::string& Template() {
    static std::string folder;
    return folder;
  }
  // Runs once before the suite's tests. The three rows it writes fix every expected output below:
  // 1 'abc' 10; 2, a Japanese name with a NULL price; and 3, with a comma and quotes, priced 300.
  static void SetUpTestSuite() {
    // Held until the function returns, so it covers both the folder set-up and the shell run.
    nxtest::Watchdog watchdog(nxtest::kWatchdogLimit, "PipeFixture's database");
    // Shards run side by side: each makes its own.
    const char* shard = std::getenv("GTEST_SHARD_INDEX");
    // With GTEST_SHARD_INDEX=1 the suffix is "-1", giving the folder "pipe-template-1/db". Without
    // sharding the suffix is empty.
    const std::string suffix = shard ? std::string("-") + shard : std::string();
    Template() = scratchFolder("pipe-template" + suffix) + "/db";
    // Built through the shell itself with --create. Its home folder is separate from the one each
    // test uses.
    const Outcome made = runPiped({"--create", Template()},
                                  "CREATE TABLE t (id INT PRIMARY KEY, name VARCHAR(20), price INT);\n"
                                  "INSERT INTO t VALUES (1, 'abc', 10);\n"
                                  "INSERT INTO t VALUES (2, '日本語', NULL);\n"
                                  "INSERT INTO t VALUES (3, 'a,\"b\"', 300);\n",
                                  scratchFolder("pipe-template-home" + suffix));
    // A failing statement would give a non-zero status, so this stops the suite's set-up before
    // any test runs on a partial table.
    ASSERT_EQ(made.status, 0) << made.err;
  }
  // Each test gets a home and database folder named after itself, so a test that writes leaves the
  // template and the other tests untouched.
  void SetUp() override {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    home = scratchFolder("pipe-" + name + "-home");
    folder = scratchFolder("pipe-" + name) + "/db";
    // The copy must be in place before the first Run, since Run always passes this folder.
    fs::copy(Template(), folder, fs::copy_options::recursive);
  }
  // The folder always goes first, ahead of options and SQL arguments. For example, Run(script,
  // {"-bail"}) runs with {folder, "-bail"}. The vector is taken by value, so the caller's stays as
  // it was.
  Outcome Run(const std::string& aInput, std::vector<std::string> aArgs = {}) {
    aArgs.insert(aArgs.begin(), folder);
    return runPiped(aArgs, aInput, home);
  }
  // Default-constructed with the fixture, so it lasts as long as one test.
  nxtest::Watchdog watchdog;
  std::string home, folder;
};

// The name column is 6 wide. The three Japanese characters count as 6 display columns and get one
// pad space, while the 5-character a,"b" gets two. Numbers align right, and "<null>" comes from
// .nullvalue.
TEST_F(PipeFixture, TableAlignsWideCharactersAndCountsRows) {
  const Outcome o = Run(".nullvalue <null>\nSELECT id, name, price FROM t ORDER BY id;\n");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out,
            "+----+--------+--------+\n"
            "| id | name   | price  |\n"
            "+----+--------+--------+\n"
            "|  1 | abc    |     10 |\n"
            "|  2 | 日本語 | <null> |\n"
            "|  3 | a,\"b\"  |    300 |\n"
            "+----+--------+--------+\n"
            "(3 rows)\n");
}

// CSV writes a header and ends lines with CR LF. NULL becomes an empty field, and a field with a
// comma or quote is enclosed with its quotes doubled. JSON has no header, writes null, and escapes
// quotes with backslashes.
TEST_F(PipeFixture, CsvQuotesAsRfc4180AndJsonWritesOneObjectPerRow) {
  const Outcome o = Run(".mode csv\nSELECT id, name, price FROM t ORDER BY id;\n"
                        ".mode json\nSELECT id, name, price FROM t ORDER BY id;\n");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out,
            "id,name,price\r\n"
            "1,abc,10\r\n"
            "2,日本語,\r\n"
            "3,\"a,\"\"b\"\"\",300\r\n"
            "{\"id\":1,\"name\":\"abc\",\"price\":10}\n"
            "{\"id\":2,\"name\":\"日本語\",\"price\":null}\n"
            "{\"id\":3,\"name\":\"a,\\\"b\\\"\",\"price\":300}\n");
}

// ORDER BY names that are not selected (a column, niladic functions) order
// the rows but are no columns of the answer.
TEST_F(PipeFixture, OrderByNamesNotSelectedAreNoColumnsOfTheAnswer) {
  // id DESC gives the order 3, 2, 1. The other three keys have the same value in every row, so
  // only name is written.
  const Outcome o = Run(".mode csv\nSELECT name FROM t ORDER BY id DESC, CURRENT_DATE, PI, CURRENT_USER;\n");
  ASSERT_EQ(o.status, 0) << o.err;
  // Neither an error nor a warning is written for the unselected keys.
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out,
            "name\r\n"
            "\"a,\"\"b\"\"\"\r\n"
            "日本語\r\n"
            "abc\r\n");
}

TEST_F(PipeFixture, MemoAndBlobAreCutInTheTableAndWholeInCsv) {
  // 41 characters. The table keeps 40, adds "..." and the length; the CSV must hold it whole.
  const std::string memo = "これは四十文字を超える長いメモです。表では切られて、長さが添えられます。おしまい。";
  // A 20-byte blob. The table shows its first 16 bytes, as 32 hex digits, then "...' (20 bytes)".
  const Outcome o = Run("CREATE TABLE m (id INT, memo NCLOB, pic BLOB);\n"
                        "INSERT INTO m VALUES (1, '" + memo + "', X'424D000102030405060708090A0B0C0D0E0F1011');\n"
                        "SELECT memo, pic FROM m;\n.mode csv\nSELECT memo, pic FROM m;\n");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("| これは四十文字を超える長いメモです。表では切られて、長さが添えられます。おしまい... (41 chars) "
                       "| X'424D000102030405060708090A0B0C0D...' (20 bytes) |"),
            std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("memo,pic\r\n" + memo + ",X'424D000102030405060708090A0B0C0D0E0F1011'\r\n"), std::string::npos)
      << o.out;
}

TEST_F(PipeFixture, ErrorsNameTheirPlaceAndTheExitStatusCountsThem) {
  // The second statement starts on line 2 and fails at its unknown column;
  // the third still runs without -bail and not with it.
  const std::string script =
      "SELECT COUNT(*) AS n FROM t;\n"
      "SELECT id,\n"
      "       nosuch FROM t;\n"
      "SELECT 'after' AS x FROM t WHERE id = 1;\n";
  const Outcome going = Run(script);
  EXPECT_EQ(going.status, 1);
  EXPECT_NE(going.out.find("after"), std::string::npos) << going.out;
  // Accepts the column name in either case in the message.
  const std::regex place("stdin:3:8: error [0-9]+: [^\n]*(nosuch|NOSUCH)[^\n]*\n");
  EXPECT_TRUE(std::regex_search(going.err, place)) << going.err;

  // With -bail the third statement never runs, yet the status and the error's place are the same.
  const Outcome bailing = Run(script, {"-bail"});
  EXPECT_EQ(bailing.status, 1);
  EXPECT_EQ(bailing.out.find("after"), std::string::npos) << bailing.out;
  EXPECT_TRUE(std::regex_search(bailing.err, place)) << bailing.err;

  // Shows that status 1 above comes from the error and not from the script's form.
  const Outcome clean = Run("SELECT COUNT(*) AS n FROM t;\n");
  EXPECT_EQ(clean.status, 0) << clean.err;
}

// The DROP of a missing table prints nothing. The block deletes row 3, so only row 2 answers the
// last statement, which has no semicolon and still runs at the end of input.
TEST_F(PipeFixture, SemicolonsInStringsAndCommentsDoNotEndAStatement) {
  // IF EXISTS opens no block; the IF of a procedural block does, up to END IF.
  const Outcome o = Run(".mode csv\n"
                        "DROP TABLE IF EXISTS nosuch; BEGIN IF 1 = 1 THEN DELETE FROM t WHERE id = 3; END IF; END;\n"
                        "SELECT 'x;y' AS s -- a comment; still the statement\n"
                        "  FROM t /* ; */ WHERE id = 1; SELECT id FROM t WHERE id = 2\n");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "s\r\nx;y\r\nid\r\n2\r\n");
}

TEST_F(PipeFixture, ReadRunsAFileAndNamesItsLinesInErrors) {
  const std::string file = scratchFolder("pipe-read-file") + "/script.sql";
  std::ofstream(file) << ".mode csv\nSELECT name FROM t WHERE id = 1;\n\nSELEC 1;\n";
  // The .mode csv set inside the file still holds for the statement after .read, as the expected
  // output shows.
  const Outcome o = Run(".read " + file + "\nSELECT id FROM t WHERE id = 3;\n");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "name\r\nabc\r\nid\r\n3\r\n");
  // The engine stops at the 1 after the unknown word.
  EXPECT_NE(o.err.find(file + ":4:7: error"), std::string::npos) << o.err;
}

TEST_F(PipeFixture, ParametersBindByNameForTheNextStatements) {
  const Outcome o = Run(".mode csv\n.param set :wanted 2\nSELECT name FROM t WHERE id = :wanted;\n"
                        ".param set :wanted 'abc'\nSELECT id FROM t WHERE name = :WANTED;\n"
                        "SELECT id FROM t WHERE id = :missing;\n");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "name\r\n日本語\r\nid\r\n1\r\n");
  EXPECT_NE(o.err.find("stdin:6:1: error: the parameter :missing has no value"), std::string::npos) << o.err;
}

// The union yields rows 11, 12 and 13, then 1, whose key is taken. The count must stay at the
// template's 3.
TEST_F(PipeFixture, FailingStatementLeavesNoneOfItsRows) {
  // Three new rows, then one whose key is taken: none of the four stay.
  const Outcome o = Run(
      "INSERT INTO t SELECT id + 10, name, price FROM t UNION ALL SELECT 1, 'dup', 0 FROM t WHERE id = 1;\n"
      ".mode csv\nSELECT COUNT(*) AS n FROM t;\n");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "n\r\n3\r\n") << o.err;
}

TEST_F(PipeFixture, SchemaCommandsShowTablesColumnsAndIndices) {
  // Made in a run of its own, so the index must outlast that shell to appear below.
  const Outcome made = Run("CREATE INDEX by_name ON t (name);\n");
  ASSERT_EQ(made.status, 0) << made.err;
  const Outcome o = Run(".tables\n.schema t\n.indexes t\n");
  ASSERT_EQ(o.status, 0) << o.err;
  // .tables prints "t", and .schema follows it at once with "TABLE t".
  EXPECT_NE(o.out.find("t\nTABLE t\n  id "), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("  name "), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("  INDEX by_name (name)"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("\nby_name (name)"), std::string::npos) << o.out;
  // An unknown table sets status 1.
  const Outcome missing = Run(".schema nosuch\n");
  EXPECT_EQ(missing.status, 1);

  const Outcome constrained = Run(
      "CREATE TABLE p (id INT PRIMARY KEY, qty INT CHECK (qty > 0));\n"
      "CREATE TABLE k (id INT, pid INT, CONSTRAINT fk1 FOREIGN KEY (pid) REFERENCES p (id));\n"
      ".schema k\n.schema p\n");
  ASSERT_EQ(constrained.status, 0) << constrained.err;
  // The foreign key is shown with an ON UPDATE clause; its action after that is left open.
  EXPECT_NE(constrained.out.find("  CONSTRAINT fk1 FOREIGN KEY (pid) REFERENCES p (id) ON UPDATE "), std::string::npos)
      << constrained.out;
  EXPECT_NE(constrained.out.find(" CHECK (qty > 0)\n"), std::string::npos) << constrained.out;
}

TEST_F(PipeFixture, TimerAndLogShowTheirLinesInTheirForm) {
  const Outcome o = Run(".timer on\n.log on\nSELECT id FROM t WHERE id = 1;\n");
  ASSERT_EQ(o.status, 0) << o.err;
  // The timer's line stands alone and gives seconds with exactly three decimals.
  EXPECT_TRUE(std::regex_search(o.out, std::regex("\nRun Time: [0-9]+\\.[0-9]{3} s\n"))) << o.out;
  EXPECT_NE(o.out.find("-- log: "), std::string::npos) << o.out;
}

TEST_F(PipeFixture, ArgumentsRunInOrderAndUnknownCommandsFail) {
  // With empty input, SQL given as arguments runs in the order given, each answer in table form.
  const Outcome o = Run("", {"SELECT COUNT(*) AS n FROM t", "SELECT MAX(id) AS m FROM t"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("| n |\n"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("| 3 |\n"), std::string::npos) << o.out;
  const Outcome bad = Run(".nosuch\n");
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("unknown command .nosuch"), std::string::npos) << bad.err;
}

TEST_F(PipeFixture, ReadOnlyRefusesWritesAndKeepsTheFolder) {
  // Snapshot taken before the run, so the comparison below shows the refused write left the folder
  // as it was.
  const auto before = folderSnapshot(folder);
  const Outcome o = Run("INSERT INTO t VALUES (9, 'x', 1);\nSELECT COUNT(*) AS n FROM t;\n", {"--readonly"});
  EXPECT_EQ(o.status, 1);
  // The refused INSERT gives status 1, yet the next statement still runs and sees 3 rows.
  EXPECT_NE(o.out.find("| 3 |"), std::string::npos) << o.out;
  EXPECT_TRUE(folderSnapshot(folder) == before);
}

// Starts that end before any statement, each with a clear message, a
// non-zero status and the folder as it was.
TEST(DazsqlStart, MissingFolderFileAndForeignFileEndTheStart) {
  nxtest::Watchdog watchdog;
  const std::string home = scratchFolder("start-home");
  const std::string base = scratchFolder("start");
  // A start that cannot begin ends with status 2, apart from a failed statement's 1, and does not
  // create the folder.
  const Outcome missing = runPiped({base + "/none"}, "SELECT 1;\n", home);
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("there is no database folder"), std::string::npos) << missing.err;
  EXPECT_FALSE(fs::exists(base + "/none"));

  std::ofstream(base + "/plain.txt") << "not a database";
  const Outcome file = runPiped({base + "/plain.txt"}, "SELECT 1;\n", home);
  EXPECT_EQ(file.status, 2);
  EXPECT_NE(file.err.find("is a file, not a database folder"), std::string::npos) << file.err;

  const std::string foreign = base + "/foreign";
  fs::create_directories(foreign);
  // One file of 8192 bytes of 'x' in an otherwise empty folder. The message names it as table
  // 'notes', the CREATE never runs, and nothing in the folder changes.
  std::ofstream(foreign + "/notes.nx1", std::ios::binary) << std::string(8192, 'x');
  const auto before = folderSnapshot(foreign);
  const Outcome junk = runPiped({foreign}, "CREATE TABLE k (a INT);\n", home);
  EXPECT_EQ(junk.status, 2);
  EXPECT_TRUE(std::regex_search(junk.err, std::regex("not a readable database table \\('notes'\\): error [0-9]+: ")))
      << junk.err;
  EXPECT_TRUE(folderSnapshot(foreign) == before);
}

TEST(DazsqlStart, FolderHeldByAnotherProgramEndsTheStart) {
  nxtest::Watchdog watchdog;
  const std::string home = scratchFolder("held-home");
  const std::string folder = scratchFolder("held") + "/db";
  ASSERT_EQ(runPiped({"--create", folder}, "CREATE TABLE t (a INT);\nINSERT INTO t VALUES (1);\n", home).status, 0);
  // The holder: a shell on a terminal that has read the table and waits.
  Terminal holder({folder}, home);
  ASSERT_TRUE(holder.Started());
  ASSERT_TRUE(holder.Prompt());
  holder.Send("SELECT a FROM t;\r");
  // Waiting for the answer makes sure the holder has opened and read the table before the second
  // shell starts.
  ASSERT_TRUE(holder.WaitFor("(1 row)"));
  const auto before = folderSnapshot(folder);
  const Outcome o = runPiped({folder}, "INSERT INTO t VALUES (2);\n", home);
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.err.find("is in use by another program"), std::string::npos) << o.err;
  // The error number must appear beside the message.
  EXPECT_NE(o.err.find("error 9221: "), std::string::npos) << o.err;
  EXPECT_TRUE(folderSnapshot(folder) == before);
  // The refused start must leave the holder working; Ctrl-D then ends its input, and it is
  // expected to finish with status 0.
  ASSERT_TRUE(holder.Prompt());
  holder.Send("\x04");
  EXPECT_EQ(holder.Finish(), 0);
}

}  // namespace
