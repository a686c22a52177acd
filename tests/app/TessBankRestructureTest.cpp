// The bank's record layout: a bank made with full-width records is copied
// into the small layout at the first writable start, keeping every row,
// memo and order; a run ended at any file operation of that restructure
// leaves a bank that the next start opens with every row; and the small
// layout's bytes per answer stay under a bound.
//
// The kills run on the in-memory file system: the restructure's n-th file
// operation and every one after it fail (the process is gone from there),
// then everything not made durable is dropped, as a power cut would.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "TessBankCheck.h"
#include "TessBankSchema.h"
#include "TessEngineSuite.h"
#include "TessStandIn.h"
#include "nxSQLLibrary.h"
#include "nxdb.h"
#include "nxdbClientLibrary.h"
#include "nxsdServerEngineLock.h"
#include "plFaultFileSystem.h"
#include "plFileSystem.h"

using namespace platform;
using namespace tesstest;

namespace {

using Rows = std::vector<std::vector<Variant>>;

const std::vector<const char16_t*> kQuestionFields = {u"ID",      u"EXAM_NAME", u"NUMBER",     u"CATEGORY",
                                                      u"KEYWORD", u"CORRECT",   u"QUEST_STATE", u"POINT",
                                                      u"HANTEI"};
const std::vector<const char16_t*> kAnswerFields = {u"id", u"hantei", u"date_time", u"ans_time", u"keyword", u"mis"};
const std::vector<const char16_t*> kRunFields = {u"start_date_time", u"end_date_time", u"study_sec"};

// The program's engine on a folder, writable: what the start restructures with.
struct BankScope {
  TnxOwned<TnxServerEngine> engine;
  TnxOwned<TnxSession> session;
  TnxOwned<TnxDatabase> database;
  explicit BankScope(const std::string& aFolder) {
    engine = TnxOwned<TnxServerEngine>(create<TnxServerEngine>(nullptr));
    engine->SetTableExtension(kTessTableExtension);
    engine->SetActive(true);
    session = TnxOwned<TnxSession>(create<TnxSession>(nullptr));
    session->SetServerEngine(engine.get());
    session->SetPassword(kTessPassword);
    database = TnxOwned<TnxDatabase>(create<TnxDatabase>(nullptr));
    database->SetSession(session.get());
    database->SetAliasPath(fromUtf8(aFolder));
    database->Open();
  }
  ~BankScope() {
    try {
      database->Close();
    } catch (const std::exception&) {
      // A killed run's close fails as the rest of it.
    }
  }
};

// What the program's start does to the bank's layout before it writes rows.
void startUpdates(const std::string& aFolder) {
  tessFinishRestructure(aFolder);
  BankScope scope(aFolder);
  tessDropRestructureLeftovers(*scope.database);
  if (!tessHasSmallRecords(*scope.database)) tessRestructureBank(*scope.database);
}

struct BankRows {
  Rows questions, answers, runs;
  bool operator==(const BankRows&) const = default;
};

BankRows readBank(TnxDatabase& aDatabase) {
  return {readTable(aDatabase, kTessBankTable, kQuestionFields), readTable(aDatabase, kTessRecordTable, kAnswerFields),
          readTable(aDatabase, kTessRunLogTable, kRunFields)};
}

// Every table's rows, through one engine of its own.
BankRows readBank(const std::string& aFolder) {
  BankScope scope(aFolder);
  return readBank(*scope.database);
}

// The layout and every row as the next start finds them, through one
// engine of its own (each engine that opens the folder reads its files and
// dictionaries anew: one for all of it, not one per question asked).
struct BankFound {
  bool small;
  BankRows rows;
};

BankFound findBank(const std::string& aFolder) {
  BankScope scope(aFolder);
  const bool small = tessHasSmallRecords(*scope.database);
  return {small, readBank(*scope.database)};
}

// The ids of the history in the table's default order.
std::vector<int> historyIds(const BankRows& aRows) {
  std::vector<int> ids;
  for (const auto& row : aRows.answers) ids.push_back(row[0].toInt32());
  return ids;
}

class TessBankRestructure : public TessEngineSuite {
 protected:
  void SetUp() override {
    fs_.makeDirectory(kFolder);
    previous_ = setCurrentFileSystem(&fs_);
  }
  void TearDown() override {
    nxFatalError = false;
    setCurrentFileSystem(previous_ == &posixFileSystem() ? nullptr : previous_);
  }

  // Questions with texts, answers given in an order that is not their
  // questions' (5, 2, 9, 2), two runs.
  void BuildBank(BankMade aMade, int aExtraAnswers = 0) {
    std::vector<Question> questions = sampleQuestions();
    std::vector<Answer> answers = {
        {5, kTessCorrectMark, encodeDateTime(2025, 4, 19, 10, 0, 0, 0), encodeTime(0, 0, 40, 0)},
        {2, kTessWrongMark, encodeDateTime(2025, 4, 19, 10, 1, 0, 0), encodeTime(0, 0, 50, 0)},
        {9, kTessCorrectMark, encodeDateTime(2025, 4, 19, 10, 2, 0, 0), encodeTime(0, 1, 0, 0)},
        {2, kTessCorrectMark, encodeDateTime(2025, 4, 20, 9, 0, 0, 0), encodeTime(0, 0, 30, 0)}};
    for (int i = 0; i < aExtraAnswers; ++i)
      answers.push_back({questions[static_cast<std::size_t>(i) % questions.size()].id, kTessWrongMark,
                         encodeDateTime(2025, 5, 1, 0, 0, 0, 0) + i / 1440.0, encodeTime(0, 0, 20, 0)});
    const std::vector<RunRow> runs = {{encodeDateTime(2025, 4, 19, 9, 59, 0, 0), encodeDateTime(2025, 4, 19, 10, 30, 0, 0)},
                                      {encodeDateTime(2025, 4, 20, 8, 59, 0, 0), std::nullopt}};
    buildBank(kFolder, questions, answers, runs, aMade);
    setQuestionMemo(kFolder, 2, u"QUEST_STATE", u"次のうち、正しいものはどれか。\r\n（二行目）");
    setQuestionMemo(kFolder, 2, u"POINT", u"要点：" + UnicodeString(300, u'点'));
    setQuestionMemo(kFolder, 9, u"QUEST_STATE", UnicodeString(5000, u'長'));
  }

  std::int64_t BankBytes() {
    PathInfo info;
    EXPECT_EQ(fs_.pathInfo(std::string(kFolder) + "/" + kTessBankFileName, info), 0);
    return info.size;
  }

  static constexpr const char* kFolder = "/bank";
  FaultFileSystem fs_;
  FileSystem* previous_ = nullptr;
};

TEST_F(TessBankRestructure, AFullWidthBankGetsTheSmallLayoutWithEveryRowMemoAndOrder) {
  BuildBank(BankMade::beforeAnswerOrder);
  const BankFound made = findBank(kFolder);
  const BankRows& before = made.rows;
  ASSERT_FALSE(made.small);
  ASSERT_EQ(historyIds(before), (std::vector<int>{2, 2, 5, 9})) << "an older bank lists its history by question";

  startUpdates(kFolder);
  const BankFound found = findBank(kFolder);
  EXPECT_TRUE(found.small);
  const BankRows& after = found.rows;
  EXPECT_EQ(after.questions, before.questions);
  EXPECT_EQ(after.runs, before.runs);
  // The answers, now in answer order.
  EXPECT_EQ(historyIds(after), (std::vector<int>{5, 2, 9, 2}));
  Rows sorted = after.answers;
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a[2].toDouble() < b[2].toDouble(); });
  Rows beforeSorted = before.answers;
  std::sort(beforeSorted.begin(), beforeSorted.end(),
            [](const auto& a, const auto& b) { return a[2].toDouble() < b[2].toDouble(); });
  EXPECT_EQ(sorted, beforeSorted);
  // Nothing of the restructure is left beside the bank.
  std::vector<std::string> names;
  ASSERT_EQ(fs_.listDirectory(kFolder, names), 0);
  for (const std::string& name : names) EXPECT_EQ(name.find("qbnk_"), std::string::npos) << name;

  // A bank already small is left as it is.
  std::vector<std::uint8_t> image, again;
  ASSERT_TRUE(fs_.contents(std::string(kFolder) + "/" + kTessBankFileName, image));
  startUpdates(kFolder);
  ASSERT_TRUE(fs_.contents(std::string(kFolder) + "/" + kTessBankFileName, again));
  EXPECT_TRUE(image == again);
}

TEST_F(TessBankRestructure, AKillAtAnyStepLeavesABankTheNextStartOpensWithEveryRow) {
  BuildBank(BankMade::beforeSmallRecords);
  const BankRows before = readBank(kFolder);
  // The folder as the kill finds it, shared image by image.
  std::vector<std::string> names;
  ASSERT_EQ(fs_.listDirectory(kFolder, names), 0);
  std::vector<std::pair<std::string, FaultFileSystem::Image>> files;
  for (const std::string& name : names) files.emplace_back(name, fs_.durableImage(std::string(kFolder) + "/" + name));
  const auto restore = [&](FaultFileSystem& aFs) {
    aFs.makeDirectory(kFolder);
    for (const auto& [name, image] : files) aFs.putImage(std::string(kFolder) + "/" + name, image);
  };

  // A restructure that runs through: its count of file operations.
  std::uint64_t steps = 0;
  {
    FaultFileSystem whole;
    restore(whole);
    setCurrentFileSystem(&whole);
    const std::uint64_t start = whole.operationCount(FaultFileSystem::Op::any);
    startUpdates(kFolder);
    steps = whole.operationCount(FaultFileSystem::Op::any) - start;
    EXPECT_EQ(readBank(kFolder), before);
  }
  ASSERT_GT(steps, 10u);

  constexpr std::uint64_t kKillSpan = 200;
  int restructuredAtKill = 0;
  for (std::uint64_t kill = 1; kill <= steps; ++kill) {
    SCOPED_TRACE("killed at file operation " + std::to_string(kill) + " of " + std::to_string(steps));
    FaultFileSystem cut;
    restore(cut);
    setCurrentFileSystem(&cut);
    // The kill: that operation and the next ones fail, until the run has
    // given up (what comes after them is the next start's).
    for (std::uint64_t n = kill; n < kill + kKillSpan; ++n) cut.failNext(FaultFileSystem::Op::any, int(n));
    try {
      startUpdates(kFolder);
    } catch (const std::exception&) {
      // The run ends here.
    }
    cut.crash();
    cut.clearFailures();
    // The next start is a process of its own: the failed write's latch of
    // this one is not there.
    nxFatalError = false;
    // The next start: the bank opens with every row, then ends small and clean.
    tessFinishRestructure(kFolder);
    const BankFound found = findBank(kFolder);
    if (found.small) ++restructuredAtKill;
    ASSERT_EQ(found.rows, before);
    startUpdates(kFolder);
    const BankFound restructured = findBank(kFolder);
    EXPECT_TRUE(restructured.small);
    ASSERT_EQ(restructured.rows, before);
    std::vector<std::string> left;
    ASSERT_EQ(cut.listDirectory(kFolder, left), 0);
    for (const std::string& name : left) EXPECT_EQ(name.find("qbnk_"), std::string::npos) << name;
  }
  // Kills late enough found the bank already replaced.
  EXPECT_GT(restructuredAtKill, 0);
  setCurrentFileSystem(&fs_);
}

TEST_F(TessBankRestructure, AnAnswerTakesTheBytesOfItsValuesNotOfItsFieldsWidths) {
  // The bound: 2,000 answers of the sample questions' texts (exam, category,
  // keyword: Japanese, 10-30 characters each), their records and their
  // three indices' keys. Full-width records take over 600 bytes an answer.
  BuildBank(BankMade::now);
  const std::int64_t few = BankBytes();
  fs_.remove(std::string(kFolder) + "/" + kTessBankFileName);
  BuildBank(BankMade::now, 2000);
  const std::int64_t many = BankBytes();
  const std::int64_t perAnswer = (many - few) / 2000;
  RecordProperty("bytes_per_answer", std::to_string(perAnswer));
  EXPECT_LT(perAnswer, 260) << "bytes per answer";
}

}  // namespace
