// Tab 8 and the CSV exports on the real SQL engine over the sample bank with
// the fixture history (TessHistoryFixture.h): the point selectors, the two
// exports byte for byte against golden files in the repository and read
// back as CSV, the overwrite prompt and failed writes; the texts of the
// menu's panels, tab 3 and tab 8; screenshots of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>

#include "FormTessarineInt.h"
#include "TessCsv.h"
#include "TessHistoryFixture.h"
#include "TessRealWindow.h"
#include "TessSampleBank.h"
#include "plFaultFileSystem.h"
#include "plGuiProbe.h"

using namespace platform;
using namespace tesstest;

namespace {

// Converts to a UTF-8 std::string for comparison and printing, as in the other test file.
std::string ptsText8(const UnicodeString& aText) { return toUtf8(aText); }

// One read of the whole file (a bank is megabytes; a stream iterator reads it a byte at a time).
std::string readBytes(const std::string& aPath) {
  // Opening at the end lets tellg return the file size.
  std::ifstream in(aPath, std::ios::binary | std::ios::ate);
  // A missing file yields an empty string. expectGolden treats an empty golden file as a failure.
  if (!in) return {};
  std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  // The file is read in a single call into a buffer of exactly its size.
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

void writeBytes(const std::string& aPath, const std::string& aBytes) {
  // Binary mode keeps CR LF as given, and trunc replaces any old content.
  std::ofstream out(aPath, std::ios::binary | std::ios::trunc);
  out << aBytes;
}

// A CSV reader of the spreadsheet kind: records end with CR LF outside
// quotes; a quoted field keeps its commas and line breaks and reads "" as ".
std::vector<std::vector<UnicodeString>> readCsv(const UnicodeString& aText) {
  std::vector<std::vector<UnicodeString>> records;
  std::vector<UnicodeString> record;
  UnicodeString field;
  bool quoted = false;
  for (std::size_t i = 0; i < aText.size(); ++i) {
    const char16_t c = aText[i];
    if (quoted) {
      // Inside quotes, "" adds one quote and skips the second one.
      if (c == u'"' && i + 1 < aText.size() && aText[i + 1] == u'"') {
        field += u'"';
        ++i;
      } else if (c == u'"') {
        // The closing quote only ends quoting. Characters after it up to the next comma still join
        // the field.
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == u'"') {
      quoted = true;
    } else if (c == u',') {
      record.push_back(std::exchange(field, {}));
    } else if (c == u'\r' && i + 1 < aText.size() && aText[i + 1] == u'\n') {
      record.push_back(std::exchange(field, {}));
      records.push_back(std::exchange(record, {}));
      ++i;
    } else {
      field += c;
    }
  }
  // Text after the last CR LF is not added to the result. For example, "a,b" without CR LF returns
  // no records and fails this check.
  EXPECT_TRUE(field.empty() && record.empty()) << "the file does not end with CR LF";
  return records;
}

// The file's records after checking the byte-order mark and strict UTF-8.
std::vector<std::vector<UnicodeString>> readExport(const std::string& aBytes) {
  // The export must begin with the UTF-8 byte-order mark.
  EXPECT_EQ(aBytes.substr(0, 3), "\xEF\xBB\xBF");
  UnicodeString text;
  // A throw from fromUtf8 counts as a failure. The text then stays empty and no records are
  // returned.
  EXPECT_NO_THROW(text = fromUtf8(std::string_view(aBytes).substr(3)));
  return readCsv(text);
}

// NX_APP_GOLDEN is supplied by the build as the folder of the golden files.
std::string golden(const std::string& aName) { return std::string(NX_APP_GOLDEN) + "/" + aName; }

// The golden file's bytes; NX_UPDATE_GOLDEN=1 rewrites it from aBytes.
void expectGolden(const std::string& aName, const std::string& aBytes) {
  // With the variable set, the file is rewritten first. The comparison below then matches what was
  // just written.
  if (const char* update = std::getenv("NX_UPDATE_GOLDEN"); update && std::string(update) == "1")
    writeBytes(golden(aName), aBytes);
  const std::string expected = readBytes(golden(aName));
  ASSERT_FALSE(expected.empty()) << golden(aName);
  // Only the name is reported on a mismatch, not the bytes themselves.
  EXPECT_TRUE(expected == aBytes) << aName << " differs from its golden file";
}

// Adds scripted answers for the save dialog and the overwrite question, on top of the real-window
// fixture.
class TessPoints : public RealWindowTest {
 protected:
  // The save dialog's user: names in turn, then cancel; overwrite answers.
  void Answer(std::vector<std::string> aNames, std::vector<bool> aConfirms = {}) {
    // Each call replaces both queues, so names left over from an earlier export do not carry over.
    names = std::move(aNames);
    confirms = std::move(aConfirms);
    // Each dialog takes the next name. An empty queue means cancel. Every dialog is also checked
    // for the csv default extension and the overwrite prompt.
    Application().SaveDialogSink = [this](const TSaveDialog& aDialog) -> std::optional<UnicodeString> {
      EXPECT_EQ(ptsText8(aDialog.DefaultExt()), "csv");
      EXPECT_TRUE(aDialog.Options() & ofOverwritePrompt);
      if (names.empty()) return std::nullopt;
      const std::string name = names.front();
      names.erase(names.begin());
      return fromUtf8(name);
    };
    // Every question's text is recorded. When the answers run out, the reply is "no".
    Application().ConfirmSink = [this](const UnicodeString& aText) {
      prompts.push_back(aText);
      if (confirms.empty()) return false;
      const bool yes = confirms.front();
      confirms.erase(confirms.begin());
      return yes;
    };
  }
  // The sinks capture this fixture, so they are cleared before the fixture goes away.
  void TearDown() override {
    Application().SaveDialogSink = nullptr;
    Application().ConfirmSink = nullptr;
    RealWindowTest::TearDown();
  }
  std::vector<std::string> names;
  std::vector<bool> confirms;
  std::vector<UnicodeString> prompts;
};

// Each point button reloads the point list with its own statement. The tab 3 selection, its 46
// rows and its counter stay as they were.
TEST_F(TessPoints, PointSelectorsReloadTheListAndLeaveTheSelectionAlone) {
  OpenReal();
  ASSERT_TRUE(errors.empty()) << ptsText8(errors[0]);
  // Kept to show later that no point button changes the selection query.
  const std::string selection = ptsText8(form->qryQuestSelect->Text());
  TForm1* f = form;
  struct Case {
    TButton* button;
    std::function<void()> choose;
    std::string statement;
    std::vector<int> ids;  // the list, or its first rows
    int count;
  };
  // Returns a chooser that sets the status item of the "all" group.
  auto all = [f](int aItem) { return [=] { f->rgpPointAll->SetItemIndex(aItem); }; };
  // Returns a chooser that sets a status item and a line in the middle-category list.
  auto category = [f](int aItem, int aLine) {
    return [=] {
      f->rgpPointCategory->SetItemIndex(aItem);
      f->cbxPointCategorySelect->SetItemIndex(aLine);
    };
  };
  const std::string order = " order by category_number,keyword,exam_name desc,number ";
  const std::string inCategory = "order by keyword,exam_name desc,number ";
  const Case cases[] = {
      {f->btnPointAll, all(0), "SELECT * FROM qbnk WHERE HANTEI is null" + order, {21, 22, 23}, 26},
      {f->btnPointAll, all(1), "SELECT * FROM qbnk WHERE HANTEI='×'" + order,
       {1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 18, 19}, 13},
      {f->btnPointAll, all(2), "SELECT * FROM qbnk WHERE CKMARK='◆'" + order, {3, 21, 40}, 3},
      // The keyword with ",整列" sorts after its plain neighbour.
      {f->btnPointAll, all(3), "SELECT * FROM qbnk" + order, {1, 2, 4, 3, 5}, 46},
      {f->btnPointcategory, category(0, 1),
       "SELECT * FROM qbnk WHERE category='アルゴリズムとプログラミング' and hantei is null " + inCategory, {}, 0},
      {f->btnPointcategory, category(1, 1),
       "SELECT * FROM qbnk WHERE category='アルゴリズムとプログラミング' and hantei='×' " + inCategory, {4}, 1},
      {f->btnPointcategory, category(2, 1),
       "SELECT * FROM qbnk WHERE category='アルゴリズムとプログラミング' and ckmark='◆' " + inCategory, {3}, 1},
      {f->btnPointcategory, category(3, 1),
       "SELECT * FROM qbnk WHERE category='アルゴリズムとプログラミング' " + inCategory, {4, 3}, 2},
      // Katakana sorts before Hangul.
      {f->btnPointcategory, category(0, 22), "SELECT * FROM qbnk WHERE category='法務' and hantei is null " + inCategory,
       {45, 46}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    c.choose();
    Press(c.button);
    // The message is built only from a non-empty errors list. The list is cleared so that one
    // case's failure does not affect the next.
    EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : ptsText8(errors[0]));
    errors.clear();
    // The last statement sent and the query's text are both the case's statement followed by CR
    // LF.
    EXPECT_EQ(ptsText8(Sent().back()), c.statement + "\r\n");
    EXPECT_EQ(ptsText8(form->qryPointSelect->Text()), c.statement + "\r\n");
    const std::vector<int> ids = Ids(form->qryPointSelect);
    EXPECT_EQ(static_cast<int>(ids.size()), c.count);
    // ids holds the whole list. c.ids is checked only as its prefix, after a size guard.
    EXPECT_TRUE(ids.size() >= c.ids.size() && std::equal(c.ids.begin(), c.ids.end(), ids.begin()));
    EXPECT_EQ(ptsText8(form->edtPointAllRC->Text()), std::to_string(c.count));
    EXPECT_EQ(ptsText8(form->qryQuestSelect->Text()), selection);
    EXPECT_EQ(form->qryQuestSelect->RecordCount(), 46);
    // The selection's counter stays empty, so the point buttons do not fill it.
    EXPECT_EQ(ptsText8(form->edtRC->Text()), "");
  }
}

// Both exports are compared byte for byte with their golden files, then parsed and checked field
// by field against the sample bank and the fixture history.
TEST_F(TessPoints, ExportsMatchTheirGoldenFilesAndReadBackIntoTheBanksFields) {
  OpenReal();
  // The dialog adds the extension, so the file is read as points + ".csv".
  const std::string points = folder + "/points";  // the dialog adds ".csv"
  const std::string historyFile = folder + "/history.csv";
  // Each export takes one scripted name, so Answer is called before each press.
  Answer({points});
  Press(form->btnPointCSV);
  Answer({historyFile});
  Press(form->Button30);
  ASSERT_TRUE(errors.empty()) << ptsText8(errors[0]);
  const std::string pointBytes = readBytes(points + ".csv");
  const std::string historyBytes = readBytes(historyFile);
  expectGolden("points-all.csv", pointBytes);
  expectGolden("history.csv", historyBytes);
  // Both datasets end on their last row.
  EXPECT_TRUE(form->qryPointSelect->Eof());
  EXPECT_TRUE(form->tblAnsRecord->Eof());

  // The point list: header, then one record per question in the list's
  // order (category, keyword, id), every field as the bank holds it.
  const auto pointRecords = readExport(pointBytes);
  // 47 = one header record + 46 questions.
  ASSERT_EQ(pointRecords.size(), 47u);
  EXPECT_EQ(pointRecords[0],
            (std::vector<UnicodeString>{u"No.", u"大分類", u"中分類", u"キーワード", u"ID", u"試験名", u"ポイント"}));
  std::map<int, TessSampleQuestion> bank;
  for (const TessSampleQuestion& q : tessSampleQuestions()) bank[q.id] = q;
  // The fixture history gives question 46 a foreign keyword, so the bank's copy is changed to
  // match.
  bank[46].keyword = kHistoryForeignKeyword;
  // The first six ids pin down the sort, including 4 ahead of 3. Later rows are checked only by
  // content.
  const int firstIds[] = {1, 2, 4, 3, 5, 6};
  for (std::size_t r = 1; r < pointRecords.size(); ++r) {
    const std::vector<UnicodeString>& rec = pointRecords[r];
    ASSERT_EQ(rec.size(), 7u) << r;
    const int id = std::stoi(ptsText8(rec[4]));
    if (r <= std::size(firstIds)) {
      EXPECT_EQ(id, firstIds[r - 1]);
    }
    // bank.at throws for an id that is not in the sample bank, which fails the test.
    const TessSampleQuestion& q = bank.at(id);
    EXPECT_EQ(rec, (std::vector<UnicodeString>{fromUtf8(std::to_string(q.categoryNumber)), q.categoryMain, q.category,
                                               q.keyword, fromUtf8(std::to_string(q.id)), q.examName, q.point}))
        << r;
  }
  // The quoting, as written: the keyword with a comma, the point across two
  // physical lines, the doubled double quote; plain Japanese stays bare.
  EXPECT_NE(pointBytes.find(",\"キーワードアルゴリズムとプログラミング,整列\","), std::string::npos);
  EXPECT_NE(pointBytes.find(",\"ポイント：基礎理論の要点を確認する。\r\n二行目：例外に注意する。\"\r\n"), std::string::npos);
  EXPECT_NE(pointBytes.find(",\"ポイント：\"\"正規化\"\"の意味を押さえる。\"\r\n"), std::string::npos);
  EXPECT_NE(pointBytes.find("\r\n1,基礎理論,基礎理論,キーワード基礎理論,1,2024年ミルフェタ1,ポイント：基礎理論の要点を確認する。\r\n"),
            std::string::npos);
  EXPECT_NE(pointBytes.find(",\"키워드 법무\",46,"), std::string::npos);

  // The history: the 13 fields of every record in the table's order, the
  // order of answering (the fixture appends question by question).
  const auto historyRecords = readExport(historyBytes);
  std::vector<HistoryAnswer> history = fixtureHistory();
  // stable_sort keeps the fixture's append order for equal times, matching the table's order.
  std::stable_sort(history.begin(), history.end(),
                   [](const HistoryAnswer& a, const HistoryAnswer& b) { return a.dateTime < b.dateTime; });
  // One header plus one record per answer.
  ASSERT_EQ(historyRecords.size(), history.size() + 1);
  EXPECT_EQ(ptsText8(tessCsvLine(historyRecords[0])),
            "試験,問題,中分類,中分類番号,大分類,キーワード,解答,判定,解答日時,ID,正解0不正解1,解答日,解答時間\r\n");
  for (std::size_t r = 1; r < historyRecords.size(); ++r) {
    const HistoryAnswer& a = history[r - 1];
    const TessSampleQuestion& q = bank.at(a.id);
    const std::vector<UnicodeString>& rec = historyRecords[r];
    ASSERT_EQ(rec.size(), 13u) << r;
    // The stored wrong answer is the first choice, unless that one is correct, in which case it is
    // the second.
    const UnicodeString other = q.correct == kTessChoices[0] ? kTessChoices[1] : kTessChoices[0];
    EXPECT_EQ(rec, (std::vector<UnicodeString>{q.examName, fromUtf8(std::to_string(q.number)), q.category,
                                               fromUtf8(std::to_string(q.categoryNumber)), q.categoryMain, q.keyword,
                                               a.wrong ? other : UnicodeString(q.correct),
                                               a.wrong ? kTessWrongMark : kTessCorrectMark, dateTimeToStr(a.dateTime),
                                               fromUtf8(std::to_string(a.id)), a.wrong ? u"1" : u"0",
                                               dateToStr(std::trunc(a.dateTime)), timeToStr(a.ansTime)}))
        << r;
  }
  // Dates and times in the ja-JP forms; the date-time quoted for its blank;
  // the latest answer last.
  EXPECT_NE(historyBytes.find("\r\n2024年ミルフェタ1,1,基礎理論,1,基礎理論,キーワード基礎理論,イ,×,\"2025/04/20 07:00:00\",1,1,"
                              "2025/04/20,00:00:20\r\n"),
            std::string::npos);
  // The file ends with the latest answer and its CR LF.
  EXPECT_TRUE(historyBytes.ends_with(",○,\"2025/04/20 07:03:00\",3,0,2025/04/20,00:00:41\r\n"));
}

// An empty point list still produces the BOM and the header line.
TEST_F(TessPoints, AnEmptyPointListExportsTheHeaderOnly) {
  OpenReal();
  form->cbxPointCategorySelect->SetItemIndex(0);
  // Item 0 of the middle-category list, combined with "checked", selects no question.
  form->rgpPointCategory->SetItemIndex(2);  // nothing checked in category 1
  Press(form->btnPointcategory);
  ASSERT_EQ(ptsText8(form->edtPointAllRC->Text()), "0");
  Answer({folder + "/empty.csv"});
  Press(form->btnPointCSV);
  ASSERT_TRUE(errors.empty()) << ptsText8(errors[0]);
  EXPECT_EQ(readBytes(folder + "/empty.csv"), "\xEF\xBB\xBFNo.,大分類,中分類,キーワード,ID,試験名,ポイント\r\n");
}

// Covers declining and cancelling, declining and giving a new name, and agreeing to replace.
TEST_F(TessPoints, AnExistingFileIsReplacedOnlyWhenTheLearnerAgrees) {
  OpenReal();
  const std::string target = folder + "/list.csv";
  writeBytes(target, "old list\r\n");
  // Declined, then cancelled: the old file stays; no file beside it.
  Answer({target}, {false});
  Press(form->btnPointCSV);
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_NE(ptsText8(prompts[0]).find(target), std::string::npos);
  EXPECT_EQ(readBytes(target), "old list\r\n");
  // No temporary file named after the target is left in the folder.
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    EXPECT_EQ(entry.path().filename().string().find("list.csv."), std::string::npos) << entry.path();
  // Declined, another name given: the old file stays, the new one is written.
  prompts.clear();
  Answer({target, folder + "/other.csv"}, {false});
  Press(form->btnPointCSV);
  EXPECT_EQ(prompts.size(), 1u);
  EXPECT_EQ(readBytes(target), "old list\r\n");
  // 3 bytes of BOM followed by "No.,".
  EXPECT_EQ(readBytes(folder + "/other.csv").substr(0, 7), "\xEF\xBB\xBFNo.,");
  // Agreed: replaced.
  prompts.clear();
  Answer({target}, {true});
  Press(form->btnPointCSV);
  EXPECT_EQ(prompts.size(), 1u);
  // The replaced file equals the one written under the other name, because both are the same list.
  EXPECT_EQ(readBytes(target), readBytes(folder + "/other.csv"));
  EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : ptsText8(errors[0]));
}

// Forces chosen file operations of the export to fail, and checks the message, the old file and
// that nothing else is left in the folder.
TEST_F(TessPoints, AFailedWriteLeavesTheOldFileAsItWas) {
  // The bank and the files on the in-memory file system, which fails the
  // chosen operation of the export.
  FaultFileSystem fs;
  fs.createDirectories(folder);
  // Returns the file system in use, so it can be restored afterwards.
  FileSystem* previous = setCurrentFileSystem(&fs);
  // The destructor runs even when an ASSERT returns early. It closes the window while the fault
  // file system is still current, then restores the previous one.
  struct Restore {
    FileSystem* fs;
    RealWindowTest* test;
    std::function<void()> close;
    ~Restore() {
      close();
      // The posix default is restored as nullptr, and any other file system as itself.
      setCurrentFileSystem(fs == &posixFileSystem() ? nullptr : fs);
    }
  } restore{previous, this, [this] { Close(); }};
  OpenReal();
  ASSERT_TRUE(errors.empty()) << ptsText8(errors[0]);
  const std::string target = folder + "/history.csv";
  const std::vector<std::uint8_t> old = {'o', 'l', 'd', '\r', '\n'};
  struct Case {
    FaultFileSystem::Op op;
    int nth;
    int err;
    bool oldFile;      // a file of that name was there
    const char* why;   // the first line of the message, after the name
  };
  const std::string name = "「" + target + "」";
  const std::string why5 = name + "を書き込めませんでした（エラー番号 5）。";
  const std::string whyFull = "ディスクの空き容量が足りないため、" + name + "を書き込めませんでした。";
  const std::string whyDenied = name + "に書き込む権限がないため、書き込めませんでした。";
  // The new file's write and sync; the rename that puts it in place (the
  // second: the old file first steps aside); a full disk, also for a new
  // file; no permission.
  const Case cases[] = {{FaultFileSystem::Op::write, 1, EIO, true, why5.c_str()},
                        {FaultFileSystem::Op::sync, 1, EIO, true, why5.c_str()},
                        {FaultFileSystem::Op::rename, 2, EIO, true, why5.c_str()},
                        {FaultFileSystem::Op::write, 1, ENOSPC, true, whyFull.c_str()},
                        {FaultFileSystem::Op::sync, 1, ENOSPC, false, whyFull.c_str()},
                        {FaultFileSystem::Op::open, 1, EACCES, true, whyDenied.c_str()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.op)) + " errno " + std::to_string(c.err));
    // Every case starts either with the old file or with no file at all.
    fs.remove(target);
    if (c.oldFile) fs.putFile(target, old);
    fs.failNext(c.op, c.nth, c.err);
    Answer({target}, {true});
    errors.clear();
    Press(form->Button30);
    // Cleared so that a fault the export did not reach cannot hit the next case.
    fs.clearFailures();
    ASSERT_EQ(errors.size(), 1u);
    // The message is the reason, a line break, then an ending that depends on whether an old file
    // existed.
    EXPECT_EQ(ptsText8(errors[0]), std::string(c.why) + "\n何も書き込まれていません" +
                                       (c.oldFile ? "。元のファイルはそのまま残っています。"
                                                  : "（ファイルは作られていません）。"));
    std::vector<std::uint8_t> now;
    // contents reports whether the file exists and fills now with its bytes.
    EXPECT_EQ(fs.contents(target, now), c.oldFile);
    if (c.oldFile) {
      EXPECT_EQ(now, old);
    }
    // Nothing of the new file is left beside it.
    std::vector<std::string> entries;
    fs.listDirectory(folder, entries);
    // No partial new file may be left next to the target.
    for (const std::string& entry : entries) EXPECT_EQ(entry.find("history.csv."), std::string::npos) << entry;
  }
  // The full disk as the learner sees it: the real error dialog.
  fs.putFile(target, old);
  fs.failNext(FaultFileSystem::Op::write, 1, ENOSPC);
  Answer({target}, {true});
  // Without the sink the error reaches the real dialog, which ProbeDialogs captures and
  // photographs. The sink is put back afterwards.
  Application().ErrorSink = nullptr;
  const std::vector<TDialogSeen> seen =
      ProbeDialogs([this] { Press(form->Button30); }, Artifact("csv-disk-full.png"));
  Application().ErrorSink = [this](const UnicodeString& t) { errors.push_back(t); };
  fs.clearFailures();
  ASSERT_EQ(seen.size(), 1u);
  // rfind with position 0 checks that the text starts with the full-disk message.
  EXPECT_EQ(ptsText8(seen[0].Text).rfind(whyFull, 0), 0u) << ptsText8(seen[0].Text);
  // Without a fault the export replaces it.
  Answer({target}, {true});
  errors.clear();
  Press(form->Button30);
  EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : ptsText8(errors[0]));
  std::vector<std::uint8_t> now;
  ASSERT_TRUE(fs.contents(target, now));
  // Same bank and same history, so the size must equal the golden export's size.
  EXPECT_EQ(now.size(), readBytes(golden("history.csv")).size());
}

// The history on a bank fresh from the sample-bank tool runs in answer
// order: after an answer its current row and the export's last line are
// that answer, also when an earlier answer has the higher question id, and
// the next start shows it again.
TEST_F(TessPoints, OnANewSampleBankTheHistoryEndsWithTheLatestAnswer) {
  BuildBank();
  Open();
  ASSERT_TRUE(errors.empty()) << ptsText8(errors[0]);
  // Sets the clock to the given minute, moves with a button, answers with choice 0 and returns the
  // shown id.
  const auto answer = [this](TButton* aGoTo, int aMinute) {
    setClock(encodeDateTime(2025, 4, 20, 10, aMinute, 0, 0));
    Press(aGoTo);
    form->cbxAns->SetItemIndex(0);
    Press(form->Button1);
    EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : ptsText8(errors[0]));
    return form->dbeID->Text();
  };
  // The last question (the highest id), then the first (the lowest).
  answer(form->Button5, 1);
  const UnicodeString latest = answer(form->Button4, 2);
  ASSERT_EQ(ptsText8(latest), "1");
  const auto expectLatest = [this, &latest] {
    EXPECT_EQ(ptsText8(form->dbeAnsRecordID->Text()), ptsText8(latest));
    EXPECT_EQ(form->tblAnsRecord->FieldByName(u"date_time")->AsDateTime(), encodeDateTime(2025, 4, 20, 10, 2, 0, 0));
    // Index 3 is the history tab. Its grid must select the latest answer's row.
    form->PageControl1->SetActivePageIndex(3);
    Settle();
    EXPECT_EQ(form->dbgAnsRecord->SelectedRow(), 1);
    EXPECT_EQ(ptsText8(form->dbgAnsRecord->CellText(1, 0)), ptsText8(latest));
  };
  expectLatest();
  const std::string file = folder + "/history.csv";
  Answer({file});
  Press(form->Button30);
  ASSERT_TRUE(errors.empty()) << ptsText8(errors[0]);
  const auto lines = readExport(readBytes(file));
  // The header plus the two answers.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(ptsText8(lines[2][8]), "2025/04/20 10:02:00");
  EXPECT_EQ(ptsText8(lines[2][9]), ptsText8(latest));
  // The earlier answer, question 46, comes first despite its higher id. The file is in answer
  // order.
  EXPECT_EQ(ptsText8(lines[1][9]), "46");
  SaveScreenshot(form, Artifact("history-answer-order.png"));
  Close();
  // After reopening, the latest answer is shown again.
  Open();
  expectLatest();
}

// Qt's own dialogs in the program's language: the save dialog and the
// question before an existing file is replaced, shown for real.
TEST_F(TessPoints, TheSaveDialogAndTheReplaceQuestionSpeakJapanese) {
  // Shows the real save dialog and replace question, and checks their button texts.
  OpenReal();
  ASSERT_TRUE(errors.empty()) << ptsText8(errors[0]);
  // The dialog opens on this test's folder, which holds a file: without a name
  // it would open where any Qt program of the user last saved (a setting
  // shared by every process), perhaps a folder of another test, empty.
  const std::string target = folder + "/points.csv";
  writeBytes(target, "old\r\n");
  form->SaveDialog1->SetFileName(fromUtf8(target));
  // The real dialog is shown, captured with its buttons and saved as an artifact.
  std::vector<TDialogSeen> seen = ProbeDialogs([this] { Press(form->btnPointCSV); }, Artifact("dialog-save.png"));
  ASSERT_EQ(seen.size(), 1u);
  // True if any button's text contains aText.
  const auto has = [](const std::vector<UnicodeString>& aButtons, const char* aText) {
    for (const UnicodeString& b : aButtons)
      if (ptsText8(b).find(aText) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(has(seen[0].Buttons, "保存")) << ptsText8(seen[0].Title);
  EXPECT_TRUE(has(seen[0].Buttons, "キャンセル"));
  EXPECT_FALSE(has(seen[0].Buttons, "Save"));
  EXPECT_FALSE(has(seen[0].Buttons, "Cancel"));

  names = {target};
  // Names the existing file without a confirm script, so the real replace question appears.
  Application().SaveDialogSink = [this](const TSaveDialog&) -> std::optional<UnicodeString> {
    if (names.empty()) return std::nullopt;
    const std::string chosen = names.front();
    names.erase(names.begin());
    return fromUtf8(chosen);
  };
  seen = ProbeDialogs([this] { Press(form->btnPointCSV); }, Artifact("dialog-replace.png"));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(ptsText8(seen[0].Text).find("は既に存在します。"), std::string::npos);
  EXPECT_TRUE(has(seen[0].Buttons, "はい"));
  EXPECT_TRUE(has(seen[0].Buttons, "いいえ"));
  EXPECT_FALSE(has(seen[0].Buttons, "Yes"));
  // Closed without a yes: the old file stays.
  EXPECT_EQ(readBytes(target), "old\r\n");
  EXPECT_TRUE(errors.empty()) << ptsText8(errors[0]);
}

// The save dialog's file list (sizes, types, dates) in Japanese whatever the
// system's locale: the test process runs under CI's (C.UTF-8), as a learner's
// desktop set to another language would.
TEST_F(TessPoints, TheSaveDialogListsFilesInJapaneseWhateverTheSystemLocale) {
  // The row for a 100-byte file with a known local time must show its size, type and date in
  // Japanese.
  OpenReal();
  ASSERT_TRUE(errors.empty()) << ptsText8(errors[0]);
  const std::string old = folder + "/old.csv";
  writeBytes(old, std::string(100, 'x'));
  // 2025-04-20 09:05 on the machine's clock, whatever its zone.
  std::tm local{};
  // tm_year counts from 1900 and tm_mon from 0. tm_isdst −1 lets mktime decide daylight saving.
  local.tm_year = 125, local.tm_mon = 3, local.tm_mday = 20, local.tm_hour = 9, local.tm_min = 5, local.tm_isdst = -1;
  const auto when = std::chrono::system_clock::from_time_t(std::mktime(&local));
  // from_sys converts the system-clock time to the file clock before it is set as the file's time.
  std::filesystem::last_write_time(old, std::filesystem::file_time_type::clock::from_sys(when));
  form->SaveDialog1->SetFileName(fromUtf8(folder + "/points.csv"));
  const std::vector<TDialogSeen> seen =
      ProbeDialogs([this] { Press(form->btnPointCSV); }, Artifact("dialog-save-list.png"));
  ASSERT_EQ(seen.size(), 1u);
  const std::vector<UnicodeString>* row = nullptr;
  // Picks the row whose first cell is old.csv.
  for (const auto& r : seen[0].Rows)
    if (!r.empty() && ptsText8(r[0]) == "old.csv") row = &r;
  ASSERT_NE(row, nullptr);
  // Four columns: name, size, type and date.
  ASSERT_EQ(row->size(), 4u);
  EXPECT_EQ(ptsText8((*row)[1]), "100 バイト");
  EXPECT_NE(ptsText8((*row)[2]).find("ドキュメント"), std::string::npos) << ptsText8((*row)[2]);
  EXPECT_EQ(ptsText8((*row)[3]), "2025/04/20 9:05");
}

// ---- Texts, colours and screenshots ---------------------------------------------------

template <class T>
std::vector<T*> ptsControls(TForm1* aForm, TControl* aWithin) {
  // Collects every component of type T whose parent chain reaches aWithin. aWithin itself counts
  // if it is a T.
  std::vector<T*> found;
  for (int i = 0; i < aForm->ComponentCount(); ++i) {
    T* c = objectAs<T>(aForm->Components(i));
    bool inside = false;
    // A component of another type gives a null c, which ends the walk at once.
    for (TControl* p = c; c && p && !inside; p = p->Parent()) inside = p == aWithin;
    if (inside) found.push_back(c);
  }
  return found;
}

// Counts labels under aWithin that have both this caption and this colour.
int ptsLabels(TForm1* aForm, TControl* aWithin, const UnicodeString& aCaption, TColor aColour) {
  int n = 0;
  for (TLabel* label : ptsControls<TLabel>(aForm, aWithin))
    n += label->Caption() == aCaption && label->Font().Color == aColour ? 1 : 0;
  return n;
}

// Captions, colours, items, hints and grid columns of the menu tab, the list tab and the points
// tab, plus how the point memo is drawn.
TEST_F(TessPoints, MenuPanelsTabThreeAndTabEightShowTheirTexts) {
  OpenReal();
  // Page indices 0, 2 and 7 are the menu, the selection list and the points tab.
  TControl* menu = form->PageControl1->Pages(0);
  TControl* list = form->PageControl1->Pages(2);
  TControl* points = form->PageControl1->Pages(7);
  struct LabelCase {
    TControl* tab;
    const char16_t* caption;
    TColor colour;
    int count;
  };
  const LabelCase labels[] = {
      {menu, u"全ての問題数", clWindowText, 1},
      {menu, u"選択問題数", clWindowText, 1},
      {menu, u"今日は、", clWindowText, 1},
      {menu, u"です。　　試験まであと", clWindowText, 1},
      {menu, u"日です。", clWindowText, 1},
      {menu, u"全てから問題選択", clWindowText, 1},
      {menu, u"試験から問題選択", clWindowText, 1},
      {menu, u"中分類から問題選択", clWindowText, 1},
      {menu, u"大分類から問題選択", clWindowText, 1},
      {menu, u"最後の解答で間違えている日から問題選択", clWindowText, 1},
      {menu, u"全解答履歴の問題別正解率から選択", clWindowText, 1},
      {menu, u"問題文の文字列から選択", clWindowText, 1},
      {menu, u"全解答履歴の間違い、正解の回数から選択", clWindowText, 1},
      {menu, u"ランダムに問題選択", clWindowText, 1},
      {menu, u"※最後の解答で間違えている問題", clBlue, 5},  // panels 1, 2, 3, 4 and 7
      {list, u"（注意）判定、チェック、解答日は、メニューで［選択実行］をすると更新されます。", clWindowText, 1},
      {points, u"全てからポイント選択", clWindowText, 1},
      {points, u"中分類からポイント選択", clWindowText, 1},
      {points, u"※最後の解答で間違えている問題", clBlue, 2},
      {points, u"選択ポイント数", clWindowText, 1},
      {points, u"ポイント", clWindowText, 1},
      {points, u"問題", clWindowText, 1},
      {points, u"ID", clWindowText, 1},
      {points, u"試験名", clWindowText, 1},
      {points, u"キーワード", clWindowText, 1},
      {points, u"選択中の問題", clWindowText, 1},
  };
  for (const LabelCase& l : labels)
    EXPECT_EQ(ptsLabels(form, l.tab, l.caption, l.colour), l.count) << ptsText8(l.caption);

  const std::vector<UnicodeString> status = {u"未解答の問題", u"間違えている問題※", u"チェックした問題", u"全ての問題"};
  struct GroupCase {
    TRadioGroup* group;
    TControl* tab;
    std::vector<UnicodeString> items;
    // 0 leaves the column count unchecked.
    int columns;  // 0: any
  };
  const GroupCase groups[] = {
      {form->rgpAll, menu, status, 0},
      {form->rgpExam, menu, status, 0},
      {form->rgpCategory, menu, status, 0},
      {form->rgpExamCate, menu, status, 0},
      {form->rgpQuestChar, menu, status, 0},
      {form->rgpMistake, menu,
       {u"  0日前（今日）", u"  1日前（昨日）", u"  2日前（おととい）", u"  7日前～3日前", u"14日前～8日前", u"15日以上前"}, 2},
      {form->rgpCRate, menu, {u"   0%", u"   1%～19%", u" 20%～39%", u" 40%～59%", u" 60%～79%", u" 80%～100%"}, 2},
      {form->rgpCorM, menu, {u"間違い", u"正解"}, 0},
      {form->rgpCount, menu, {u"1回", u"2回", u"3回", u"4回", u"5回", u"6回", u"7回", u"8回以上"}, 2},
      {form->rgpRand, menu, {u"25問", u"50問", u"75問", u"100問"}, 2},
      {form->rgpAllM1, menu, {u"全て", u"間違い1回以上", u"未解答"}, 0},
      {form->rgpPointAll, points, status, 0},
      {form->rgpPointCategory, points, status, 0},
  };
  for (const GroupCase& g : groups) {
    SCOPED_TRACE(ptsText8(g.group->Name()));
    EXPECT_EQ(g.group->Items(), g.items);
    // Every group starts on its first item.
    EXPECT_EQ(g.group->ItemIndex(), 0);
    if (g.columns) {
      EXPECT_EQ(g.group->Columns(), g.columns);
    }
    // The group must sit under its tab.
    const auto onTab = ptsControls<TRadioGroup>(form, g.tab);
    EXPECT_NE(std::find(onTab.begin(), onTab.end(), g.group), onTab.end());
  }

  const std::vector<UnicodeString> exams = {
      u"2024年ミルフェタ1", u"2024年ミルフェタ2", u"2023年ミルフェタ1", u"2023年ミルフェタ2", u"2022年ミルフェタ1",
      u"2022年ミルフェタ2", u"2021年ミルフェタ1", u"2021年ミルフェタ2", u"2019年ミルフェタ1", u"2019年ミルフェタ2",
      u"2018年ミルフェタ1", u"2018年ミルフェタ2", u"2017年ミルフェタ1", u"2017年ミルフェタ2", u"2016年ミルフェタ1",
      u"2016年ミルフェタ2", u"2015年ミルフェタ1", u"2015年ミルフェタ2", u"2014年ミルフェタ1", u"2014年ミルフェタ2",
      u"2013年ミルフェタ1", u"2013年ミルフェタ2", u"2012年ミルフェタ1", u"2012年ミルフェタ2", u"2011年ミルフェタ1",
      u"2011年ミルフェタ2", u"2010年ミルフェタ1", u"2010年ミルフェタ2", u"2009年ミルフェタ1", u"2009年ミルフェタ2",
      u"2008年ミルフェタ",  u"2007年ミルフェタ",  u"2006年ミルフェタ",  u"2005年ミルフェタ"};
  const std::vector<UnicodeString> middle = {
      u"基礎理論",         u"アルゴリズムとプログラミング", u"コンピュータ構成要素",   u"システム構成要素",
      u"ソフトウェア",     u"ハードウェア",                 u"ヒューマンインタフェース", u"マルチメディア",
      u"データベース",     u"ミルフェタ",                   u"セキュリティ",           u"システム開発技術",
      u"ソフトウェア開発管理技術", u"プロジェクトマネジメント", u"サービスマネジメント", u"システム監査",
      u"システム戦略",     u"システム企画",                 u"経営戦略マネジメント",   u"技術戦略マネジメント",
      u"ビジネスインダストリ", u"企業活動",                 u"法務"};
  const std::vector<UnicodeString> major = {u"基礎理論",     u"コンピュータシステム", u"技術要素",
                                            u"開発技術",     u"プロジェクトマネジメント", u"サービスマネジメント",
                                            u"システム戦略", u"経営戦略",             u"企業と法務"};
  struct ListCase {
    TComboBox* list;
    const std::vector<UnicodeString>* items;
    int lines;  // 0: any
    const char* hint;
  };
  const ListCase lists[] = {{form->cbxExamSelect2, &exams, 0, "プルダウンで試験を選択してください"},
                            {form->cbxCategorySelect2, &middle, 23, "プルダウンで中分類を選択してください"},
                            {form->cbxCategorySelect, &major, 9, "プルダウンで大分類を選択してください"},
                            {form->cbxPointCategorySelect, &middle, 0, "プルダウンで中分類を選択してください"}};
  for (const ListCase& l : lists) {
    SCOPED_TRACE(ptsText8(l.list->Name()));
    EXPECT_EQ(l.list->Items(), *l.items);
    // No list starts with a line selected.
    EXPECT_EQ(l.list->ItemIndex(), -1);
    if (l.lines) {
      EXPECT_EQ(l.list->DropDownCount(), l.lines);
    }
    EXPECT_EQ(ptsText8(l.list->Hint()), l.hint);
  }
  EXPECT_EQ(ptsText8(form->edtQuestChar->Hint()), "検索する文字列を入力してください");

  struct ButtonCase {
    TButton* button;
    const char* caption;
    TControl* tab;
  };
  const char* run = "選択実行";
  const char* showOne = "選択中の問題を［問題と解答］画面に表示(&D)";
  const ButtonCase buttons[] = {
      {form->Button8, run, menu},   {form->Button9, run, menu},   {form->Button10, run, menu},
      {form->Button6, run, menu},   {form->Button7, run, menu},   {form->Button18, run, menu},
      {form->Button19, run, menu},  {form->Button28, run, menu},  {form->Button32, run, menu},
      {form->btnPointAll, run, points}, {form->btnPointcategory, run, points},
      {form->Button31, showOne, form->PageControl1->Pages(3)}, {form->Button17, showOne, form->PageControl1->Pages(4)},
      {form->btnPointSelectDisp, showOne, points},
      {form->btnPointCSV, "ポイント一覧をCSV出力(&C)", points},
      {form->Button30, "全解答履歴をCSV出力", form->PageControl1->Pages(3)}};
  for (const ButtonCase& b : buttons) {
    EXPECT_EQ(ptsText8(b.button->Caption()), b.caption) << ptsText8(b.button->Name());
    const auto onTab = ptsControls<TButton>(form, b.tab);
    EXPECT_NE(std::find(onTab.begin(), onTab.end(), b.button), onTab.end()) << ptsText8(b.button->Name());
  }

  struct Column {
    const char16_t* field;
    const char16_t* title;
    TAlignment align;
    TColor colour;
  };
  const std::pair<TDBGrid*, std::vector<Column>> grids[] = {
      {form->dbgQuestSelect,
       {{u"id", u"ID", taCenter, clWindowText},
        {u"exam_name", u"試験", taLeftJustify, clWindowText},
        {u"number", u"問題", taCenter, clWindowText},
        {u"category", u"中分類", taLeftJustify, clWindowText},
        {u"keyword", u"キーワード", taLeftJustify, clWindowText},
        {u"hantei", u"判定", taCenter, clWindowText},
        {u"ckmark", u"チェック", taCenter, clRed},
        {u"study_date", u"解答日", taCenter, clWindowText}}},
      {form->dbgPointSelect,
       {{u"category_number", u"No.", taCenter, clWindowText},
        {u"category", u"中分類", taLeftJustify, clWindowText},
        {u"keyword", u"キーワード", taLeftJustify, clWindowText}}}};
  for (const auto& [grid, columns] : grids) {
    ASSERT_EQ(grid->ColumnCount(), static_cast<int>(columns.size()));
    for (int i = 0; i < grid->ColumnCount(); ++i) {
      const TColumn& c = grid->Columns(i);
      const Column& want = columns[std::size_t(i)];
      EXPECT_EQ(ptsText8(c.FieldName), ptsText8(want.field));
      EXPECT_EQ(ptsText8(c.Title), ptsText8(want.title));
      // Every column title is centred.
      EXPECT_EQ(c.TitleAlignment, taCenter);
      EXPECT_EQ(c.Alignment, want.align) << ptsText8(want.field);
      EXPECT_EQ(c.FontColor, want.colour) << ptsText8(want.field);
    }
  }
  EXPECT_EQ(form->dbgQuestSelect->DataSource(), form->dsoQuestSelect);
  EXPECT_EQ(form->dbgPointSelect->DataSource(), form->dsopointSelect);

  // The point memo: navy on pale yellow, as drawn.
  EXPECT_EQ(form->dbmPointDisp->Font().Color, clNavy);
  // TColor keeps red in the low byte, so 0x00AAFFFF is red FF, green FF, blue AA. That is the
  // pixel checked below.
  EXPECT_EQ(form->dbmPointDisp->Color(), TColor(0x00AAFFFF));
  form->PageControl1->SetActivePageIndex(7);
  Settle();
  const TSnapshot memo = GrabControl(form->dbmPointDisp);
  ASSERT_GT(memo.Width, 20);
  // A pixel near the bottom right, clear of the scroll bar and the frame, shows the background.
  EXPECT_EQ(memo.At(memo.Width - 24, memo.Height - 6), (TRgb{0xFF, 0xFF, 0xAA}));
  bool navy = false;
  // Navy text is taken to be a pixel with a strong blue component and weak red and green.
  for (const TRgb& p : memo.Pixels) navy = navy || (p.b > 0x60 && p.r < 0x40 && p.g < 0x40);
  EXPECT_TRUE(navy) << "the point's text is drawn in navy";
}

// Fills the selection and the point list, checks the grid's mouse-move reset, then saves three
// screens.
TEST_F(TessPoints, ScreenshotsOfTheMenuTheSelectionAndThePointsAndTheListsMouseMove) {
  OpenReal();
  form->cbxExamSelect2->SetItemIndex(0);
  // Item 3 of the exam group is "all questions".
  form->rgpExam->SetItemIndex(3);
  Press(form->Button9);
  form->cbxPointCategorySelect->SetItemIndex(0);
  form->rgpPointCategory->SetItemIndex(3);
  Press(form->btnPointcategory);
  // Moves to the second point, whose text runs over two lines.
  form->qryPointSelect->Next();  // the point across two lines
  ASSERT_TRUE(errors.empty()) << ptsText8(errors[0]);
  // The mouse over tab 3's list returns the answer panel to asking.
  form->PageControl1->SetActivePageIndex(2);
  Settle();
  // Button1 is turned off, so its return proves that the mouse move reset the answer panel.
  form->Button1->SetEnabled(false);
  ProbeMouseMove(form->dbgQuestSelect, 300, 120);
  EXPECT_TRUE(form->Button1->Enabled());
  const std::pair<int, const char*> shots[] = {{0, "select-menu.png"}, {2, "select-tab3.png"}, {7, "points-tab8.png"}};
  for (const auto& [tab, name] : shots) {
    form->PageControl1->SetActivePageIndex(tab);
    Settle();
    SaveScreenshot(form, Artifact(name));
    EXPECT_TRUE(std::filesystem::exists(Artifact(name))) << name;
  }
  EXPECT_EQ(form->dbgQuestSelect->LoadedRowCount(), 23);
  EXPECT_EQ(ptsText8(form->dbgQuestSelect->CellText(0, 1)), "2024年ミルフェタ1");
  // The memo shows the line break as LF, whereas the CSV export writes CR LF.
  EXPECT_EQ(ptsText8(form->dbmPointDisp->Text()), "ポイント：基礎理論の要点を確認する。\n二行目：例外に注意する。");
}

}  // namespace
