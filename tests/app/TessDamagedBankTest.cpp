// Banks the start must not write to as they are: a damaged bank (a block
// of the answer history overwritten, the file cut short, its header block
// damaged) ends the start in Japanese with nothing written and no file
// made; a block met damaged later in the run stops all recording. And a bank
// made before the answer-order index: the start gives it the index, so the
// history lists and ends in answer order; read-only, it is refused as any
// read-only bank.
//
// Blocks are found as the engine lays them out: 16-byte headers, the
// block's owner (which table's records or index it holds) at the usable
// size; the answer history's records are the heap data blocks of the owner
// with the most of them once the texts' owner is left out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <chrono>
#include <map>
#include <set>

#include "TessBankSchema.h"
#include "TessHistoryFixture.h"
#include "TessSampleBank.h"
#include "TessWindowFixture.h"
#include "plGuiProbe.h"

using namespace platform;
using namespace tesstest;

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string dmgText8(const UnicodeString& aText) { return toUtf8(aText); }

// One read of the whole file: a byte-by-byte stream iterator took most of this suite's CPU in the
// sanitizer build (a bank is megabytes and is read before and after each damage).
Bytes readFileBytes(const std::string& aPath) {
  std::ifstream in(aPath, std::ios::binary | std::ios::ate);
  if (!in) return {};
  Bytes bytes(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

void writeFileBytes(const std::string& aPath, const Bytes& aBytes) {
  std::ofstream out(aPath, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(aBytes.data()), static_cast<std::streamsize>(aBytes.size()));
}

std::uint32_t u32At(const Bytes& aBytes, std::size_t aAt) {
  std::uint32_t v = 0;
  std::memcpy(&v, aBytes.data() + aAt, 4);
  return v;
}

// The layout of a bank file as block 0 gives it.
struct BankLayout {
  std::size_t blockBytes = 0;
  std::size_t usable = 0;
  std::size_t blocks = 0;
  explicit BankLayout(const Bytes& aBytes)
      : blockBytes(std::size_t{4096} << aBytes.at(16)), usable(u32At(aBytes, 20)), blocks(aBytes.size() / blockBytes) {}
  std::int32_t Owner(const Bytes& aBytes, std::size_t aBlock) const {
    return static_cast<std::int32_t>(u32At(aBytes, aBlock * blockBytes + usable));
  }
  bool Signed(const Bytes& aBytes, std::size_t aBlock, const char* aSignature) const {
    return std::memcmp(aBytes.data() + aBlock * blockBytes, aSignature, 4) == 0;
  }
  // The middle block of the owner with the most (aLargest) or the fewest
  // blocks of aSignature; aCount its blocks.
  std::size_t BlockOf(const Bytes& aBytes, const char* aSignature, bool aLargest, std::size_t& aCount) const {
    std::map<std::int32_t, std::vector<std::size_t>> owned;
    for (std::size_t n = 1; n < blocks; ++n)
      if (Signed(aBytes, n, aSignature)) owned[Owner(aBytes, n)].push_back(n);
    const std::vector<std::size_t>* chosen = nullptr;
    for (const auto& [owner, list] : owned)
      if (!chosen || (aLargest ? list.size() > chosen->size() : list.size() < chosen->size())) chosen = &list;
    aCount = chosen ? chosen->size() : 0;
    return chosen ? (*chosen)[chosen->size() / 2] : 0;
  }
  // The blocks of each owner of aSignature, the owners with the most first.
  std::vector<std::vector<std::size_t>> Owned(const Bytes& aBytes, const char* aSignature) const {
    std::map<std::int32_t, std::vector<std::size_t>> owned;
    for (std::size_t n = 1; n < blocks; ++n)
      if (Signed(aBytes, n, aSignature)) owned[Owner(aBytes, n)].push_back(n);
    std::vector<std::vector<std::size_t>> lists;
    for (auto& [owner, list] : owned) lists.push_back(std::move(list));
    std::stable_sort(lists.begin(), lists.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    return lists;
  }
};

// Sixteen bytes flipped at aAt.
void flip16(Bytes& aBytes, std::size_t aAt) {
  for (std::size_t i = 0; i < 16; ++i) aBytes.at(aAt + i) ^= 0xFF;
}

// The names in the folder, less the temporary files ("~...") that engines
// of this test process keep until they are done with them.
std::set<std::string> namesIn(const std::string& aFolder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(aFolder))
    if (!entry.path().filename().string().starts_with("~")) names.insert(entry.path().filename().string());
  return names;
}

class TessDamagedBank : public WindowTest {
 protected:
  std::string Bank() const { return folder + "/qbnk.nx1"; }
  // Presses aButton as the window layer delivers a click: only when enabled,
  // failures to the error dialog.
  static void Press(TButton* aButton) {
    if (aButton->Enabled()) Application().Guard([aButton] { aButton->OnClick(aButton); });
  }
  // What every message about a damaged bank says.
  void ExpectDamagedText(const std::string& aShown) {
    EXPECT_TRUE(aShown.starts_with("問題バンクのファイルが壊れています。")) << aShown;
    EXPECT_NE(aShown.find("壊れているファイル：\n" + Bank() + "\n"), std::string::npos) << aShown;
    EXPECT_NE(aShown.find("コピー（バックアップ）があれば、このファイルをそのコピーで置き換えて"), std::string::npos) << aShown;
    EXPECT_NE(aShown.find("make_sample_bank で新しい問題バンクを作ってください"), std::string::npos) << aShown;
    // The engine's own words only below the Japanese, in the detail line.
    const std::size_t detail = aShown.find("\n（詳細：");
    ASSERT_NE(detail, std::string::npos) << aShown;
    EXPECT_GT(detail, aShown.find("make_sample_bank"));
    EXPECT_EQ(aShown.rfind("DazavAV", detail), std::string::npos) << aShown;
  }
};

// What a refused start must leave as it was: every byte and the time of the
// bank, and the folder's names and time. The times are set far back first:
// any write or any file made and removed again moves them to now.
struct DamagedFolderState {
  Bytes bank;
  std::filesystem::file_time_type bankTime;
  std::set<std::string> names;
  std::filesystem::file_time_type folderTime;
};

DamagedFolderState damagedStateOf(const std::string& aFolder, const std::string& aBank) {
  return {readFileBytes(aBank), std::filesystem::last_write_time(aBank), namesIn(aFolder),
          std::filesystem::last_write_time(aFolder)};
}

// Every kind of file that is no usable bank: damage in each kind of block
// the start reads (a whole block of 4,096 bytes inverted, or 16 bytes of a
// header), a file cut short, empty, or of random bytes. Each start ends with
// one box, in Japanese, with the damaged-bank advice and the engine's words
// only in the detail line, and leaves the folder as it was.
TEST_F(TessDamagedBank, ARefusedStartLeavesTheFolderAsItWasForEveryKindOfDamage) {
  // 3,000 answers over 30 days: the history fills dozens of blocks. One
  // bank, damaged afresh for each case.
  const GrownHistory grown = grownHistory(questions, 30, 100);
  answers = grown.answers;
  runs = grown.runs;
  BuildBank();
  // The first question's text, as the sample bank has it.
  const UnicodeString firstText = tessSampleQuestions().front().questState;
  Open();
  ASSERT_FALSE(form->StartRefused());
  Exec(u"update qbnk set QUEST_STATE = '" + firstText + u"' where id = 1");
  Close();
  ASSERT_TRUE(errors.empty()) << dmgText8(errors[0]);
  Sent().clear();
  const Bytes made = readFileBytes(Bank());
  const BankLayout layout(made);
  auto blockHolding = [&](const std::u16string& aText) {
    const auto* pattern = reinterpret_cast<const std::uint8_t*>(aText.data());
    const auto found = std::search(made.begin(), made.end(), pattern, pattern + aText.size() * 2);
    EXPECT_NE(found, made.end());
    return static_cast<std::size_t>(found - made.begin()) / layout.blockBytes;
  };
  // The questions' records hold their keywords; the first question's text
  // stands in the BLOB heap. The answer records and the run log lie in heap
  // data blocks as the texts do, each under an owner of its own.
  const std::size_t questionBlock = blockHolding(questions.front().keyword);
  ASSERT_TRUE(layout.Signed(made, questionBlock, "NXDH"));
  const std::size_t textBlock = blockHolding(firstText);
  const std::int32_t questionOwner = layout.Owner(made, questionBlock);
  const std::int32_t textOwner = layout.Owner(made, textBlock);
  ASSERT_NE(textOwner, questionOwner);
  std::vector<std::vector<std::size_t>> data;
  for (auto& list : layout.Owned(made, "NXHD"))
    if (layout.Owner(made, list.front()) != questionOwner && layout.Owner(made, list.front()) != textOwner)
      data.push_back(std::move(list));
  ASSERT_EQ(data.size(), 2u) << "the answer records' and the run log's data blocks";
  ASSERT_GT(data.front().size(), 50u);
  const std::size_t answerBlock = data.front()[data.front().size() / 2];
  const std::size_t runLogBlock = data.back().front();
  const auto indices = layout.Owned(made, "NXIH");
  ASSERT_FALSE(indices.empty());
  const std::size_t indexBlock = indices.front()[indices.front().size() / 2];

  auto invertBlock = [&](Bytes& aBytes, std::size_t aBlock) {
    for (std::size_t i = 0; i < layout.blockBytes; ++i) aBytes.at(aBlock * layout.blockBytes + i) ^= 0xFF;
  };
  struct Case {
    const char* name;
    std::function<Bytes()> damage;
  };
  const Case cases[] = {
      {"a block of the answer records", [&] { Bytes b = made; invertBlock(b, answerBlock); return b; }},
      {"a block of the questions' records", [&] { Bytes b = made; invertBlock(b, questionBlock); return b; }},
      {"a block of the answer records' largest index", [&] { Bytes b = made; invertBlock(b, indexBlock); return b; }},
      {"the first question's text", [&] { Bytes b = made; invertBlock(b, textBlock); return b; }},
      {"the run log's block", [&] { Bytes b = made; invertBlock(b, runLogBlock); return b; }},
      {"16 bytes of the run log's block header", [&] { Bytes b = made; flip16(b, runLogBlock * layout.blockBytes); return b; }},
      {"16 bytes of the file's header block", [&] { Bytes b = made; flip16(b, 16); return b; }},
      {"16 bytes inside the first block after the header", [&] { Bytes b = made; flip16(b, layout.blockBytes + 64); return b; }},
      {"the file cut short", [&] { return Bytes(made.begin(), made.begin() + static_cast<std::ptrdiff_t>(made.size() / 2)); }},
      {"an empty file", [] { return Bytes(); }},
      {"4 KB of random bytes", [] {
         std::mt19937 random(140);
         Bytes b(4096);
         for (std::uint8_t& byte : b) byte = static_cast<std::uint8_t>(random());
         return b;
       }},
  };
  const auto longAgo = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 20);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFileBytes(Bank(), c.damage());
    // The bank alone, as a copy of it would come: the engine's counter file
    // is not there.
    std::filesystem::remove(folder + "/nxTrans.cfg");
    std::filesystem::last_write_time(Bank(), longAgo);
    std::filesystem::last_write_time(folder, longAgo);
    const DamagedFolderState before = damagedStateOf(folder, Bank());

    Open();
    EXPECT_TRUE(form->StartRefused());
    ASSERT_EQ(errors.size(), 1u) << dmgText8(errors.back());
    const std::string shown = dmgText8(errors[0]);
    ExpectDamagedText(shown);
    EXPECT_NE(shown.find("何も書き込まずに終了します。"), std::string::npos) << shown;
    EXPECT_TRUE(shown.ends_with("プログラムを終了します。")) << shown;
    EXPECT_TRUE(Sent().empty()) << "no statement ran";
    Close();
    EXPECT_EQ(errors.size(), 1u) << dmgText8(errors.back());
    errors.clear();
    const DamagedFolderState after = damagedStateOf(folder, Bank());
    EXPECT_TRUE(after.bank == before.bank) << "the bank's bytes";
    EXPECT_TRUE(after.bankTime == before.bankTime) << "the bank's time";
    EXPECT_EQ(after.names, before.names);
    EXPECT_TRUE(after.folderTime == before.folderTime) << "the folder's time";
  }
  // The message box itself, for its picture.
  writeFileBytes(Bank(), cases[0].damage());
  Application().ErrorSink = nullptr;
  const std::vector<TDialogSeen> seen = ProbeDialogs([this] { Open(); }, Artifact("start-damaged-bank.png"));
  Application().ErrorSink = [this](const UnicodeString& t) { errors.push_back(t); };
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(dmgText8(seen[0].Title), dmgText8(kTessarineTitle));
  EXPECT_TRUE(dmgText8(seen[0].Text).starts_with("問題バンクのファイルが壊れています。"));
}

// The engine's files that were there before a refused start stay: the
// counter file beside a damaged bank (the engine keeps its next number in
// it, never a lower one), and what is left of a folder whose bank was taken
// away.
TEST_F(TessDamagedBank, ARefusedStartTakesAwayOnlyTheFilesItMade) {
  BuildBank();
  Bytes bytes = readFileBytes(Bank());
  flip16(bytes, 16);
  writeFileBytes(Bank(), bytes);
  ASSERT_EQ(readFileBytes(folder + "/nxTrans.cfg").size(), 8u);
  Open();
  EXPECT_TRUE(form->StartRefused());
  Close();
  EXPECT_EQ(readFileBytes(folder + "/nxTrans.cfg").size(), 8u);

  std::filesystem::remove(Bank());
  writeFileBytes(folder + "/$SQL$VIEWS.nx1", Bytes(4096, 0));
  const std::set<std::string> before = namesIn(folder);
  errors.clear();
  Open();
  EXPECT_TRUE(form->StartRefused());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(dmgText8(errors[0]).find("問題バンクのファイルが見つかりません。"), std::string::npos);
  Close();
  EXPECT_EQ(namesIn(folder), before);
}

// A block the start does not read (a figure: the start check reads the
// texts, not the pictures) is damaged: the start succeeds, and showing that
// question stops recording; the message says what this run wrote before.
TEST_F(TessDamagedBank, ADamagedBlockMetLaterStopsRecordingWithAJapaneseMessage) {
  BuildBank();
  addFixtureHistory(folder);
  // The last question gets an explanation figure of its own colour.
  const std::vector<std::uint8_t> figure = tessBoxArrowBitmap(96, 64, 0x00C050);
  UnicodeString literal = u"X'";
  for (std::uint8_t b : figure) literal += fromUtf8(std::string(1, "0123456789ABCDEF"[b >> 4]) + "0123456789ABCDEF"[b & 15]);
  Open();
  ASSERT_FALSE(form->StartRefused());
  Exec(u"update qbnk set EXPLAIN_FIG = " + literal + u"' where id = 46");
  Close();
  ASSERT_TRUE(errors.empty()) << dmgText8(errors[0]);

  Bytes bytes = readFileBytes(Bank());
  const BankLayout layout(bytes);
  // A run of the arrow's pixels: blue-green, as nothing else in the bank.
  const std::uint8_t arrow[] = {0x50, 0xC0, 0x00, 0x50, 0xC0, 0x00, 0x50, 0xC0, 0x00, 0x50, 0xC0, 0x00};
  const auto found = std::search(bytes.begin(), bytes.end(), std::begin(arrow), std::end(arrow));
  ASSERT_NE(found, bytes.end());
  const std::size_t block = static_cast<std::size_t>(found - bytes.begin()) / layout.blockBytes;
  flip16(bytes, block * layout.blockBytes);
  writeFileBytes(Bank(), bytes);
  const std::size_t answersBefore = readTable(folder, kTessRecordTable, {u"id"}).size();

  Open();
  ASSERT_FALSE(form->StartRefused());
  ASSERT_TRUE(errors.empty()) << dmgText8(errors[0]);
  form->PageControl1->SetActivePageIndex(1);
  const std::size_t sentBefore = Sent().size();
  Press(form->Button5);  // the last question: the damaged explanation
  Settle();
  ASSERT_EQ(dmgText8(form->dbeID->Text()), "46");
  EXPECT_TRUE(form->RecordingStopped());
  ASSERT_FALSE(errors.empty());
  const std::string shown = dmgText8(errors[0]);
  ExpectDamagedText(shown);
  EXPECT_NE(shown.find("ここからは解答もチェックも学習記録も保存しません"), std::string::npos) << shown;
  EXPECT_NE(shown.find("この起動の記録（起動日時）と、ここまでの解答・チェックは、壊れていることが分かる前に書き込まれています。"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("carries the LSN"), std::string::npos) << shown;

  // Nothing can be answered or checked any more, also after moving on.
  for (TButton* b : {form->Button1, form->Button11, form->Button12}) EXPECT_FALSE(b->Enabled()) << dmgText8(b->Caption());
  Press(form->Button4);
  Settle();
  EXPECT_FALSE(form->Button1->Enabled());
  EXPECT_FALSE(form->cbxAns->Enabled());
  form->cbxAns->SetItemIndex(0);
  for (TButton* b : {form->Button1, form->Button11, form->Button12}) Press(b);
  for (std::size_t i = sentBefore; i < Sent().size(); ++i)
    EXPECT_FALSE(dmgText8(Sent()[i]).starts_with("update")) << dmgText8(Sent()[i]);
  Close();
  // The run's row stays as the start wrote it; no answer was added.
  const auto log = RunLog();
  ASSERT_FALSE(log.empty());
  EXPECT_TRUE(log.back()[1].isNull());
  EXPECT_EQ(readTable(folder, kTessRecordTable, {u"id"}).size(), answersBefore);
}

class TessOlderBank : public TessDamagedBank {
 protected:
  // Three answers, given in an order that is not their questions': 5, 2, 9.
  void BuildOlderBank() {
    answers = {{5, kTessCorrectMark, encodeDateTime(2025, 4, 19, 10, 0, 0, 0), encodeTime(0, 0, 40, 0)},
               {2, kTessWrongMark, encodeDateTime(2025, 4, 19, 10, 1, 0, 0), encodeTime(0, 0, 50, 0)},
               {9, kTessCorrectMark, encodeDateTime(2025, 4, 19, 10, 2, 0, 0), encodeTime(0, 1, 0, 0)}};
    buildBank(folder, questions, answers, runs, BankMade::beforeAnswerOrder);
  }
  std::vector<int> HistoryIds() {
    std::vector<int> ids;
    for (const auto& row : readTable(folder, kTessRecordTable, {u"id"})) ids.push_back(row[0].toInt32());
    return ids;
  }
};

TEST_F(TessOlderBank, GetsTheAnswerOrderIndexAndListsTheHistoryInAnswerOrder) {
  BuildOlderBank();
  ASSERT_EQ(HistoryIds(), (std::vector<int>{2, 5, 9})) << "an older bank lists its history by question";
  Open();
  ASSERT_FALSE(form->StartRefused());
  ASSERT_TRUE(errors.empty()) << dmgText8(errors[0]);
  // Tab 4 in answer order, on the latest answer.
  TnxTable* history = form->tblAnsRecord;
  EXPECT_EQ(history->FieldByName(u"id")->AsInteger(), 9);
  std::vector<int> shown;
  for (history->First(); !history->Eof(); history->Next()) shown.push_back(history->FieldByName(u"id")->AsInteger());
  EXPECT_EQ(shown, (std::vector<int>{5, 2, 9}));

  // An answer to question 1: the history's current row is that answer.
  setClock(encodeDateTime(2025, 4, 20, 10, 0, 0, 0));
  form->PageControl1->SetActivePageIndex(1);
  ASSERT_EQ(dmgText8(form->dbeID->Text()), "1");
  form->cbxAns->SetItemIndex(0);
  Press(form->Button1);
  ASSERT_TRUE(errors.empty()) << dmgText8(errors[0]);
  EXPECT_EQ(history->FieldByName(u"id")->AsInteger(), 1);
  EXPECT_EQ(history->FieldByName(u"date_time")->AsDateTime(), encodeDateTime(2025, 4, 20, 10, 0, 0, 0));
  Close();
  // The bank keeps the order: read by an engine of its own, and at the next
  // start, which has nothing more to add.
  EXPECT_EQ(HistoryIds(), (std::vector<int>{5, 2, 9, 1}));
  Open();
  EXPECT_TRUE(errors.empty()) << dmgText8(errors[0]);
  EXPECT_EQ(form->tblAnsRecord->FieldByName(u"id")->AsInteger(), 1);
}

TEST_F(TessOlderBank, ReadOnlyItIsRefusedAsAnyReadOnlyBank) {
  BuildOlderBank();
  std::filesystem::permissions(Bank(),
                               std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                   std::filesystem::perms::others_write,
                               std::filesystem::perm_options::remove);
  const Bytes before = readFileBytes(Bank());
  Open();
  EXPECT_TRUE(form->StartRefused());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(dmgText8(errors[0]).find("に書き込めないため、解答を記録できません。"), std::string::npos)
      << dmgText8(errors[0]);
  Close();
  EXPECT_TRUE(readFileBytes(Bank()) == before);
  std::filesystem::permissions(Bank(), std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  EXPECT_EQ(HistoryIds(), (std::vector<int>{2, 5, 9}));
}

}  // namespace
