// The drill program's tables at the storage level, ours against SQLite:
// 4,000 questions (unique ID index; four texts of 100 to 2,000 characters
// as memo BLOBs; SQLite TEXT columns) and 100,000 answer records of 13
// fields with indices on the question id and the study date, stored as the
// drill program stores them: variable-length records with the Smart record
// compression on our side (SQLite's records are variable-length anyway).
//  (a) bulk insert of the questions, then of the answers, each in one
//      journaled transaction (a question's texts are made outside the
//      timed work on both sides);
//  (b) one-record durable commits (one answer each), ours, SQLite's and the
//      floor (4 KB pwrite + fdatasync) interleaved in blocks of 100 in this
//      process, with the device syncs per commit of both sides;
//  (c) 100,000 point lookups by question id: questions through the unique
//      index, and every answer of a question through the duplicates index
//      (about 25 each; the same answers and sums on both sides, whatever
//      order each side stores them in);
//  (d) a full scan of the answers;
//  (e) 200 study-date ranges of 7 days over the answers.
//  (d') the same scan again, in the same process: a first scan should cost
//      what a repeated one costs.
// Every workload runs in two table layouts, each against SQLite on the same
// data:
//  - drill: as described above, 4 KB blocks;
//  - static: answers as static records with their texts in full-width
//    NullString fields (UTF-8), in 4 KB blocks; questions as variable
//    records with the Smart compression and their four texts inline
//    (NullString), in 8 KB blocks. A question must fit one 8 KB block, so
//    its texts are 100 to 600 characters in this layout (on both sides).
// One cache serves both tables of a layout.
// (a), (c), (d) and (e) run in a child process per side and run, so the peak
// RSS of each side is its own (a process's peak never falls); the figures
// are the median of the runs. Both sides get the same cache budget and
// commit crash-atomically: ours through the rollback journal, SQLite with
// journal_mode=DELETE and synchronous=FULL. SQLite with WAL and
// synchronous=NORMAL is printed as information only.
// Usage: bench_drill_storage [--runs N] [--commits N] [--layout drill|static] [--ours-only] [--commits-only]
//                            [folder]
// (--layout: that layout alone (default both); --ours-only: our side of (a),
// (c)-(e) alone in this process, for a profiler; --commits-only: (b) alone)
// (defaults 1 run, 500 commits, $TMPDIR or /tmp; the full measurement is
// --runs 3 --commits 10000). NX_BENCH_CACHE_MB sets the cache (default 10).
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "nxllBaseLibrary.h"
#include "nxsdDataDictionary.h"
#include "nxseBlobEngineSegmented.h"
#include "nxseBlockHeapEngineNonfragmenting.h"
#include "nxseHeaderAccess.h"
#include "nxseHeapEngineCached.h"
#include "nxseIndexEngineStaticKeyBstarTree.h"
#include "nxseIndicesEngineSimple.h"
#include "nxseRecordCompressionEngineSmart.h"
#include "nxseRecordEngineStatic.h"
#include "nxseRecordEngineVariable.h"
#include "nxsrRecordCompressionEngineBase.h"
#include "nxseStreamEngine.h"
#include "nxseTemporaryStorageChunked.h"
#include "nxsrFileHandling.h"
#include "nxsrFileImplWin32.h"
#include "nxsrTimeoutHandling.h"
#include "plFileSystem.h"
#include "plString.h"
#include "benchStorageSupport.h"

namespace {

// These sizes are shared by both sides, so their figures and checksums can be compared. kAnswers
// answers spread evenly over kDays study days give 250 answers a day. The lookups draw ids from
// 1..kQuestions. kBlock is both the number of commits timed together in (b) and the least value
// --commits accepts.
constexpr std::int32_t kQuestions = 4000;
constexpr std::int32_t kAnswers = 100000;
constexpr std::int32_t kLookups = 100000;
constexpr std::int32_t kRanges = 200;
constexpr std::int32_t kRangeDays = 7;
constexpr std::int32_t kDays = 400;
constexpr std::int32_t kBlock = 100;
// 2024-01-01 as a day number counted from 0001-01-01 = 1.
constexpr std::int32_t kFirstDay = 738886;

// Ends the process with status 1. In a child run, runInChild's parent then sees a nonzero exit
// status and stops as well.
void fail(const char* aWhat) {
  std::fprintf(stderr, "%s\n", aWhat);
  std::exit(1);
}

// ---- The data, the same for both sides ----------------------------------------------

const char16_t* const kWords[] = {
    u"データベース", u"正規化", u"トランザクション", u"排他制御", u"障害回復", u"索引", u"主キー", u"外部キー",
    u"関係モデル", u"表", u"列", u"行", u"更新", u"削除", u"挿入", u"検索", u"ネットワーク", u"暗号化", u"認証",
    u"署名", u"証明書", u"ファイアウォール", u"ルータ", u"スイッチ", u"プロジェクト", u"品質", u"費用", u"工程",
    u"試験", u"設計", u"要件定義", u"保守", u"SQL", u"index", u"commit", u"rollback", u"journal", u"cache",
    u"の", u"は", u"を", u"に", u"が", u"で", u"、", u"。", u" ", u"(1)", u"ア", u"イ"};
// The count is derived from the array itself, so words can be added to kWords without changing
// questionText.
constexpr int kWordCount = sizeof kWords / sizeof *kWords;
const char16_t* const kChoices[] = {u"ア", u"イ", u"ウ", u"エ"};

// The enumerator cannot be spelled static, a C++ keyword; layoutName maps it to the name that is
// printed and accepted by --layout.
enum class Layout { drill, statics };
const char* layoutName(Layout aLayout) { return aLayout == Layout::drill ? "drill" : "static"; }

// Scrambles all 64 bits, so that neighbouring inputs such as 0, 1 and 2 give unrelated outputs.
// Every generated field below comes from different bit slices of one such hash.
std::uint64_t mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// A question's short fields, in both encodings.
struct Text {
  std::u16string wide;
  std::string utf8;
  // Each text is converted to UTF-8 once, here, outside any timed work. The UTF-16 form feeds
  // wide-string fields; the UTF-8 form feeds NullString fields and SQLite.
  explicit Text(std::u16string aWide = {}) : wide(std::move(aWide)), utf8(platform::toUtf8(wide)) {}
};
// The shared fields of a question; answer() copies them into each answer record, as the answer
// table repeats them.
struct QuestionInfo {
  std::int32_t id, number, categoryNumber;
  Text exam, category, categoryMain, keyword, correct;
};

// The result depends only on the loop index, so every process builds identical questions. Question
// i gets id i+1. For example, i = 35 gives exam 35 % 34 = 1, so year 2009 + 0 with suffix 2, and
// number 35 / 34 + 1 = 2.
std::vector<QuestionInfo> makeQuestions() {
  std::vector<QuestionInfo> q;
  q.reserve(kQuestions);
  for (std::int32_t i = 0; i < kQuestions; ++i) {
    const std::uint64_t h = mix(static_cast<std::uint64_t>(i));
    const std::int32_t exam = i % 34;
    // The value is 0..22. It picks the category word from the first 23 words; category * 9 / 23
    // (0..8) picks the main category word.
    const std::int32_t category = static_cast<std::int32_t>(h % 23);
    std::u16string examName = platform::fromUtf8(std::to_string(2009 + exam / 2)) + u"年ミルフェタ" +
                              platform::fromUtf8(std::to_string(1 + exam % 2));
    // The keyword joins two of the first 32 words, chosen by different bit slices of h. The
    // correct choice is one of the four in kChoices.
    q.push_back({i + 1, i / 34 + 1, category + 1, Text(examName), Text(std::u16string(kWords[category]) + u"技術"),
                 Text(std::u16string(kWords[category * 9 / 23]) + u"系"),
                 Text(std::u16string(kWords[(h >> 8) % 32]) + u"と" + kWords[(h >> 16) % 32]),
                 Text(kChoices[(h >> 24) % 4])});
  }
  return q;
}

// Text k (0..3) of question aId: 100 to 2,000 characters (600 in the static
// layout), UTF-8 on both sides.
std::string questionText(std::int32_t aId, std::int32_t aK, Layout aLayout) {
  // The input id * 4 + k is distinct for each question and text, since k is 0..3. The offset keeps
  // these inputs (1,000,007 and up) apart from the ones makeQuestions (0..3,999) and answer
  // (77,777..177,776) hash.
  std::uint64_t h = mix(static_cast<std::uint64_t>(aId) * 4 + static_cast<std::uint64_t>(aK) + 1000003);
  // h % 1901 spans 0..1900, so the length is 100..2000 UTF-16 units. In the static layout, h % 501
  // gives 100..600.
  const std::size_t length = 100 + h % (aLayout == Layout::drill ? 1901 : 501);
  std::u16string text;
  // Whole words are appended until the text is long enough. Every word lies in the Basic
  // Multilingual Plane, so one unit is one character.
  while (text.size() < length) {
    h = mix(h);
    text += kWords[h % kWordCount];
  }
  // The cut to the exact length may split the last word.
  text.resize(length);
  // The Japanese characters take three bytes each in UTF-8, so the byte length exceeds the
  // character length.
  return platform::toUtf8(text);
}

// Answer i (the answers come in date order, as they were given).
struct AnswerInfo {
  // This points into the vector passed to answer(), which must outlive the AnswerInfo.
  const QuestionInfo* question;
  // This is one of the kChoices pointers. SqliteAnswerInsert::add finds the choice by comparing
  // pointers, not contents.
  const char16_t* ans;
  const char16_t* hantei;
  double dateTime;
  std::int32_t mis, studyDate, ansTime;
};
// The result depends only on i and aQuestions. The bulk load, each SQLite side and the commit
// phase can therefore regenerate the same answer i independently.
AnswerInfo answer(const std::vector<QuestionInfo>& aQuestions, std::int64_t i) {
  const std::uint64_t h = mix(static_cast<std::uint64_t>(i) + 77777);
  AnswerInfo a;
  // With 100,000 answers over 4,000 questions, each question gets about 25 answers.
  a.question = &aQuestions[h % kQuestions];
  a.ans = kChoices[(h >> 16) % 4];
  // The u16string compares contents with the choice pointer, so mis is 0 exactly when the choice
  // equals the question's correct text.
  a.mis = a.ans == a.question->correct.wide ? 0 : 1;
  a.hantei = a.mis ? u"×" : u"○";
  // The days rise with i: i = 0..249 fall on day kFirstDay, and i = 99,999 falls on kFirstDay +
  // 399. Indices past kAnswers, as used by (b), give later days, e.g. 100,000 → kFirstDay + 400.
  a.studyDate = kFirstDay + static_cast<std::int32_t>(i * kDays / kAnswers);
  // The value is milliseconds: the day number times 86,400,000, plus a hashed time of day below
  // one day.
  a.dateTime = a.studyDate * 86400000.0 + static_cast<double>((h >> 24) % 86400000);
  // The answer time is a whole number of seconds (0..599) in milliseconds; the scans divide it by
  // 1000 again.
  a.ansTime = static_cast<std::int32_t>((h >> 40) % 600) * 1000;
  return a;
}

// The fixed seed gives the same 100,000 ids, each 1..4,000, to both sides and to every run.
std::vector<std::int32_t> lookupIds() {
  std::mt19937 rng(11);
  std::vector<std::int32_t> ids(kLookups);
  for (auto& id : ids) id = 1 + static_cast<std::int32_t>(rng() % kQuestions);
  return ids;
}
// The offsets are 0..392, so even the last window, start + 6, ends at day 398, inside the 400
// loaded days. Seed 12 keeps this sequence apart from the lookups.
std::vector<std::int32_t> rangeStarts() {
  std::mt19937 rng(12);
  std::vector<std::int32_t> from(kRanges);
  for (auto& d : from) d = kFirstDay + static_cast<std::int32_t>(rng() % (kDays - kRangeDays));
  return from;
}

// ---- Results -------------------------------------------------------------------------

struct SideResult {
  // These are seconds per workload, filled by runOurs or runSqlite.
  double insertQuestions = 0, insertAnswers = 0, lookupQuestions = 0, lookupAnswers = 0, scan = 0, scanAgain = 0,
         ranges = 0;
  // These are device syncs (barriers) counted over the two bulk inserts.
  std::uint64_t syncsQuestions = 0, syncsAnswers = 0;
  // Reads that reached the file system (cache misses) in (c), (d), (e).
  std::uint64_t readsQuestions = 0, readsAnswers = 0, readsScan = 0, readsRanges = 0;
  // These checksums are built with the same formulas on both sides; reportLayout compares them to
  // prove that both sides read the same rows.
  std::uint64_t sumQuestions = 0, sumAnswers = 0, sumScan = 0, sumScanAgain = 0, sumRanges = 0, rangeRows = 0,
                answerRows = 0;
  // This is ru_maxrss of the child, which Linux reports in kilobytes.
  long peakKB = 0;
  // The child sets this to 1 only after its side finished. runInChild copies the whole struct byte
  // by byte through a pipe, so it must stay a plain aggregate of numbers.
  int ok = 0;
};

// ---- Our side ------------------------------------------------------------------------

void fieldsOf(TnxFieldsDescriptor* f, std::initializer_list<std::pair<const char16_t*, std::pair<TnxFieldType, int>>> aList) {
  // Each pair gives the field type and its length, in declaration order. The field numbers used by
  // set, setText and the index keys are positions in this list.
  for (const auto& [name, type] : aList) f->AddField(name, u"", type.first, type.second, 0, false);
}

// The width of a short text field of aChars characters: UTF-16 in the
// drill layout; in the static layout a NullString of two bytes a character
// (as a double-byte code page stores Japanese text), at least 4. The texts
// are stored as UTF-8, which every text here fits (setText checks).
std::pair<TnxFieldType, int> textField(Layout aLayout, int aChars) {
  // For example, in the static layout a field of 1 character becomes a 4-byte NullString. That
  // holds a 3-byte UTF-8 choice plus its terminator, where 1 * 2 = 2 bytes would not.
  return aLayout == Layout::drill ? std::pair<TnxFieldType, int>{nxtWideString, aChars}
                                  : std::pair<TnxFieldType, int>{nxtNullString, std::max(aChars * 2, 4)};
}

// Builds the question table's dictionary. The static layout keeps the four texts inline in a
// variable record, while the drill layout keeps them as memo blobs. Both get a unique index on ID.
TnxServerDataDict* questionDictionary(Layout aLayout) {
  TnxServerDataDict* dict = platform::create<TnxServerDataDict>();
  if (aLayout == Layout::statics) {
    // The texts inline, up to 600 characters each: three bytes a character.
    const std::pair<TnxFieldType, int> text{nxtNullString, 1800};
    fieldsOf(dict->FieldsDescriptor(), {{u"ID", {nxtInt32, 0}},
                                        {u"EXAM_NAME", textField(aLayout, 20)},
                                        {u"NUMBER", {nxtInt32, 0}},
                                        {u"CATEGORY", textField(aLayout, 30)},
                                        {u"category_main", textField(aLayout, 20)},
                                        {u"category_number", {nxtInt32, 0}},
                                        {u"KEYWORD", textField(aLayout, 40)},
                                        {u"QUEST_STATE", text},
                                        {u"ANSWER", text},
                                        {u"CORRECT", textField(aLayout, 1)},
                                        {u"EXPLAIN_STATE", text},
                                        {u"POINT", text},
                                        {u"HANTEI", textField(aLayout, 1)},
                                        {u"CKMARK", textField(aLayout, 1)},
                                        {u"study_date", {nxtDate, 0}}});
    // A variable record with the Smart compression is used here, so a question takes roughly the
    // bytes its texts need rather than four full 1,800-byte fields.
    auto* recordDescriptor = platform::objectAs<TnxHeapRecordDescriptor>(
        dict->AddRecordDescriptor(&TnxHeapRecordDescriptor::staticClassInfo()));
    recordDescriptor->SetRecordEngine(u"Variable");
    recordDescriptor->AddHeapDescriptor()->AddBlockHeapDescriptor();
    recordDescriptor->AddRecordCompressionDescriptor()->SetRecordCompressionEngine(u"Smart");
    TnxMainIndicesDescriptor* indices = dict->EnsureIndicesDescriptor();
    // Only the indices added below remain. The code relies on biseGetIndex(0) of this table being
    // the ID index.
    indices->RemoveIndex(u"Sequential Access Index");
    // idNone marks this index unique. Its key is field 0, ID.
    static_cast<TnxCompKeyDescriptor*>(indices->AddIndex(u"ID", 0, idNone, u"")->KeyDescriptor())->Add(0);
    TnxBaseIndicesEngine::CheckValidBaseFromDescriptor(indices);
    return dict;
  }
  // In the drill layout, no record descriptor is added, and the four memo fields hold blob numbers
  // written by insertOurQuestions.
  fieldsOf(dict->FieldsDescriptor(), {{u"ID", {nxtInt32, 0}},
                                      {u"EXAM_NAME", {nxtWideString, 20}},
                                      {u"NUMBER", {nxtInt32, 0}},
                                      {u"CATEGORY", {nxtWideString, 30}},
                                      {u"category_main", {nxtWideString, 20}},
                                      {u"category_number", {nxtInt32, 0}},
                                      {u"KEYWORD", {nxtWideString, 40}},
                                      {u"QUEST_STATE", {nxtBlobMemo, 0}},
                                      {u"ANSWER", {nxtBlobMemo, 0}},
                                      {u"CORRECT", {nxtWideString, 1}},
                                      {u"EXPLAIN_STATE", {nxtBlobMemo, 0}},
                                      {u"POINT", {nxtBlobMemo, 0}},
                                      {u"HANTEI", {nxtWideString, 1}},
                                      {u"CKMARK", {nxtWideString, 1}},
                                      {u"study_date", {nxtDate, 0}}});
  // The blob heap stores the memo texts. OurTable creates a blob engine only when this descriptor
  // exists, so only the drill question table has one.
  auto* blob = platform::objectAs<TnxHeapBlobDescriptor>(dict->AddBlobDescriptor());
  blob->AddHeapDescriptor()->AddBlockHeapDescriptor();
  TnxMainIndicesDescriptor* indices = dict->EnsureIndicesDescriptor();
  indices->RemoveIndex(u"Sequential Access Index");
  static_cast<TnxCompKeyDescriptor*>(indices->AddIndex(u"ID", 0, idNone, u"")->KeyDescriptor())->Add(0);
  TnxBaseIndicesEngine::CheckValidBaseFromDescriptor(indices);
  return dict;
}
// These are the field numbers of QUEST_STATE, ANSWER, EXPLAIN_STATE and POINT, in the order
// questionText's k = 0..3 fills them. SQLite's parameters 8, 9, 11 and 12 use the same order.
constexpr std::int32_t kQuestionTexts[4] = {7, 8, 10, 11};

// The 13 fields follow the qzrecord column order of kSqliteSchema, so field n matches SQL
// parameter n + 1.
TnxServerDataDict* answerDictionary(Layout aLayout) {
  TnxServerDataDict* dict = platform::create<TnxServerDataDict>();
  fieldsOf(dict->FieldsDescriptor(), {{u"exam_name", textField(aLayout, 20)},
                                      {u"number", {nxtInt32, 0}},
                                      {u"category", textField(aLayout, 30)},
                                      {u"category_number", {nxtInt32, 0}},
                                      {u"category_main", textField(aLayout, 20)},
                                      {u"keyword", textField(aLayout, 40)},
                                      {u"ans", textField(aLayout, 1)},
                                      {u"hantei", textField(aLayout, 1)},
                                      {u"date_time", {nxtDateTime, 0}},
                                      {u"id", {nxtInt32, 0}},
                                      {u"mis", {nxtInt32, 0}},
                                      {u"study_date", {nxtDate, 0}},
                                      {u"ans_time", {nxtTime, 0}}});
  // Drill layout: each answer takes the bytes its texts need, not the 280
  // of the full width. Static layout: the static records, at full width.
  if (aLayout == Layout::drill) {
    // With no record descriptor added, the static layout keeps the engine's default records at
    // full field width.
    auto* recordDescriptor = platform::objectAs<TnxHeapRecordDescriptor>(
        dict->AddRecordDescriptor(&TnxHeapRecordDescriptor::staticClassInfo()));
    recordDescriptor->SetRecordEngine(u"Variable");
    recordDescriptor->AddHeapDescriptor()->AddBlockHeapDescriptor();
    recordDescriptor->AddRecordCompressionDescriptor()->SetRecordCompressionEngine(u"Smart");
  }
  TnxMainIndicesDescriptor* indices = dict->EnsureIndicesDescriptor();
  indices->RemoveIndex(u"Sequential Access Index");
  // idAll lets many answers share one id. These two indices become biseGetIndex(0) and (1), which
  // runOurs uses for id and study_date.
  static_cast<TnxCompKeyDescriptor*>(indices->AddIndex(u"id", 0, idAll, u"")->KeyDescriptor())->Add(9);
  static_cast<TnxCompKeyDescriptor*>(indices->AddIndex(u"study_date", 0, idAll, u"")->KeyDescriptor())->Add(11);
  TnxBaseIndicesEngine::CheckValidBaseFromDescriptor(indices);
  return dict;
}

// One table file of ours with its engines, created and committed (through
// the journal when aJournalFolder is set).
struct OurTable {
  // This is not owned. The manager must outlive the table, since the destructor still calls
  // RemoveFile on it.
  TnxBufferManager* manager;
  std::string path;
  TnxOwned<TnxServerDataDict> dict;
  TnxOwned<TnxBaseFile> file;
  // main serves the header and the stream. The other block accesses are bound to the record, index
  // and blob descriptor IDs of the dictionary.
  TnxOwned<TnxBlockAccess> main, recordAccess, indexAccess, blobAccess;
  TnxOwned<TnxBaseStreamEngine> stream;
  TnxOwned<TnxBaseRecordEngine> records;
  TnxOwned<TnxBaseBlobEngine> blobs;
  TnxOwned<TnxBaseIndicesEngine> keys;
  // This is the working record buffer, shared by fillAnswer, insertOurQuestions and probeKey. Each
  // of them overwrites it, so one must finish before another starts.
  std::vector<std::uint8_t> record;

  // Creates a new file and writes its header and dictionary. It then builds the record, blob and
  // index engines, all in one transaction that is committed before the constructor returns. The
  // record engine must exist before the indices engine, which is handed it.
  OurTable(TnxBufferManager* aManager, const std::string& aPath, TnxServerDataDict* aDict,
           const std::string& aJournalFolder, TnxBlockSizeAll aBlockSize = nxbs4k)
      : manager(aManager), path(aPath), dict(aDict) {
    // Any file left from an earlier run is deleted first, so each run starts from an empty table.
    platform::currentFileSystem().remove(aPath);
    file.reset(TnxBaseFile::Alloc(true, platform::fromUtf8(aPath), manager));
    file->SetBlockSize(aBlockSize);
    file->SetVadurVersion(47005);
    file->SetStreamEngineName(u"nx1xDefault");
    file->OpenFile(omReadWrite, smExclusive, false, true);
    main.reset(platform::create<TnxBlockAccess>(file.get(), nullptr, u"bench", 0));
    TnxOwned<BenchTransaction> trans(newBenchTransaction(manager, aJournalFolder));
    file->AddHeader(trans.get(), {}, {'N', 'X', '!', '2'});
    stream.reset(TnxBaseStreamEngine::CreateEngine(dict->StreamDescriptor(), main.get(), trans.get()));
    dict->WriteToFile(stream.get(), trans.get(), 47501);
    // The file learns the highest descriptor ID the dictionary handed out.
    file->SetMaxID(dict->CurrentID());
    recordAccess.reset(
        platform::create<TnxBlockAccess>(file.get(), main.get(), u"bench", dict->RecordDescriptor()->ID()));
    records.reset(TnxBaseRecordEngine::CreateEngine(dict.get(), {recordAccess.get()}, trans.get()));
    if (dict->BlobDescriptor()) {
      blobAccess.reset(
          platform::create<TnxBlockAccess>(file.get(), main.get(), u"bench", dict->BlobDescriptor()->ID()));
      blobs.reset(TnxBaseBlobEngine::CreateEngine(dict.get(), {blobAccess.get()}, trans.get()));
    }
    indexAccess.reset(
        platform::create<TnxBlockAccess>(file.get(), main.get(), u"bench", dict->IndicesDescriptor()->ID()));
    keys.reset(TnxBaseIndicesEngine::CreateEngine(dict->IndicesDescriptor(), {indexAccess.get()}, records.get(),
                                                  trans.get(), false));
    trans->Commit();
    // The buffer has the dictionary's record length plus 8 bytes, zero-filled.
    record.assign(static_cast<std::size_t>(fields()->RecordLength()) + 8, 0);
  }
  OurTable(const OurTable&) = delete;
  OurTable& operator=(const OurTable&) = delete;
  // The teardown mirrors construction: engines first, then the block accesses they use, then the
  // file is detached from the manager, closed and deleted. Releasing the file before its users
  // would leave them pointing at a closed file.
  ~OurTable() {
    keys.reset();
    blobs.reset();
    records.reset();
    stream.reset();
    indexAccess.reset();
    blobAccess.reset();
    recordAccess.reset();
    main.reset();
    manager->RemoveFile(file.get());
    file->CloseFile();
    file.reset();
    platform::currentFileSystem().remove(path);
  }
  TnxFieldsDescriptor* fields() const { return dict->FieldsDescriptor(); }

  // A text field of either layout: UTF-16 into a wide string, UTF-8 into a
  // NullString, terminated.
  void setText(std::int32_t aField, const Text& aText) {
    if (fields()->Fields(aField)->fdType == nxtWideString)
      setText(aField, aText.wide.data(), aText.wide.size() * 2);
    else
      setText(aField, aText.utf8.data(), aText.utf8.size());
  }
  void setText(std::int32_t aField, const std::string& aUtf8) { setText(aField, aUtf8.data(), aUtf8.size()); }
  void setText(std::int32_t aField, const void* aBytes, std::size_t aSize) {
    const std::size_t length = static_cast<std::size_t>(fields()->Fields(aField)->fdLength);
    const std::size_t terminator = fields()->Fields(aField)->fdType == nxtWideString ? 2 : 1;
    // One terminator unit must remain. For example, a 40-byte NullString accepts at most 39 UTF-8
    // bytes. An overlong text ends the program rather than being cut.
    if (aSize > length - terminator) fail("a text does not fit its field");
    // Zero-filling to the full field width supplies the terminator and clears bytes left over from
    // a longer previous value.
    text.assign(length, 0);
    std::memcpy(text.data(), aBytes, aSize);
    fields()->SetRecordField(aField, record.data(), text.data());
  }
  // This scratch buffer is reused by every setText call, so no allocation happens per field once
  // it has grown.
  std::vector<std::uint8_t> text;
  template <class T>
  void set(std::int32_t aField, T aValue) {
    fields()->SetRecordField(aField, record.data(), &aValue);
  }
  template <class T>
  T get(std::int32_t aField, const void* aRecord) const {
    T value{};
    bool isNull = false;
    fields()->GetRecordField(aField, aRecord, isNull, &value);
    return value;
  }
};

// The texts of the choices and judgements in both encodings.
const Text& textOf(const char16_t* aText) {
  static const Text texts[] = {Text(kChoices[0]), Text(kChoices[1]), Text(kChoices[2]), Text(kChoices[3]),
                               Text(u"○"), Text(u"×")};
  for (const Text& t : texts)
    if (t.wide == aText) return t;
  // A text outside the table ends the program. The return after it exists only for the compiler.
  fail("unknown text");
  return texts[0];
}

// The field numbers follow answerDictionary: 0 exam_name … 12 ans_time.
void fillAnswer(OurTable& t, const AnswerInfo& a) {
  // InitRecord resets the buffer, so nothing from the previous answer or a probe key survives into
  // this one.
  t.fields()->InitRecord(t.record.data());
  t.setText(0, a.question->exam);
  t.set<std::int32_t>(1, a.question->number);
  t.setText(2, a.question->category);
  t.set<std::int32_t>(3, a.question->categoryNumber);
  t.setText(4, a.question->categoryMain);
  t.setText(5, a.question->keyword);
  t.setText(6, textOf(a.ans));
  t.setText(7, textOf(a.hantei));
  t.set<double>(8, a.dateTime);
  t.set<std::int32_t>(9, a.question->id);
  t.set<std::int32_t>(10, a.mis);
  t.set<std::int32_t>(11, a.studyDate);
  t.set<std::int32_t>(12, a.ansTime);
}

// The record goes in first, because InsertKeys needs the RefNr that AddRecord hands back. Both
// steps belong to aTrans. A nonzero InsertKeys result ends the program.
void addAnswer(OurTable& t, TnxBaseTransaction* aTrans, const AnswerInfo& a) {
  fillAnswer(t, a);
  TnxRefNr refNr = 0;
  t.records->AddRecord(aTrans, refNr, t.record.data());
  if (t.keys->InsertKeys(aTrans, refNr, t.record.data(), nullptr) != 0) fail("answer key insert failed");
}

// A key of index aIndex for a probe record with one Int32 field set.
void probeKey(OurTable& t, TnxBaseIndexEngine* aIndex, std::int32_t aField, std::int32_t aValue, PnxKeyBuffer aKey) {
  t.fields()->InitRecord(t.record.data());
  t.set<std::int32_t>(aField, aValue);
  aIndex->bieKeyEngine->BuildKey(t.record.data(), aKey, 0, true);
}

// Brings the engine modules up, one after another. runOurs and runCommits each call this before
// touching a table and call engineStop after their tables are gone.
void engineStart() {
  nxllBaseLibraryInitialize();
  nxsdDataDictionaryInitialize(std::span<const nxString>());
  nxsrBufferManagerInitialize();
  nxsrFileImplWin32Initialize();
  nxseHeaderAccessInitialize();
  nxsrSubEngineBaseInitialize();
  nxseStreamEngineInitialize();
  nxseRecordEngineStaticInitialize();
  nxseBlockHeapEngineNonfragmentingInitialize();
  nxseHeapEngineCachedInitialize();
  nxseBlobEngineSegmentedInitialize();
  nxsrRecordCompressionEngineBaseInitialize();
  nxseRecordCompressionEngineSmartInitialize();
  nxseRecordEngineVariableInitialize();
  nxsrIndexEngineBaseInitialize();
  nxseIndicesEngineSimpleInitialize();
  nxseIndexEngineStaticKeyBstarTreeInitialize();
  nxseJournalEngineInitialize();
  nxseTemporaryStorageChunkedInitialize();
  nxSetTimeout(0, true);
}

// Modules go down in the reverse of the order engineStart brought them up.
void engineStop() {
  nxseTemporaryStorageChunkedFinalize();
  nxseJournalEngineFinalize();
  nxseIndexEngineStaticKeyBstarTreeFinalize();
  nxseIndicesEngineSimpleFinalize();
  nxsrIndexEngineBaseFinalize();
  nxseRecordEngineVariableFinalize();
  nxseRecordCompressionEngineSmartFinalize();
  nxsrRecordCompressionEngineBaseFinalize();
  nxseBlobEngineSegmentedFinalize();
  nxseHeapEngineCachedFinalize();
  nxseBlockHeapEngineNonfragmentingFinalize();
  nxseRecordEngineStaticFinalize();
  nxseStreamEngineFinalize();
  nxsrSubEngineBaseFinalize();
  nxseHeaderAccessFinalize();
  nxsrBufferManagerFinalize();
  nxsdDataDictionaryFinalize();
  nxllBaseLibraryFinalize();
}

// Our side of (a) questions; a function of its own so that a profiler can
// collect it alone. Answers the seconds spent storing: making a question's
// texts is not timed, on either side.
[[gnu::noinline]] double insertOurQuestions(OurTable& q, TnxBufferManager* aManager,
                                            const std::vector<QuestionInfo>& aQuestions, const std::string& aFolder,
                                            Layout aLayout) {
  // spent collects only the storing time. The clock stops while a question's four texts are
  // generated and restarts before its record is filled.
  double spent = 0;
  auto start = Clock::now();
  TnxOwned<BenchTransaction> trans(newBenchTransaction(aManager, aFolder));
  std::array<std::string, 4> texts;
  for (const QuestionInfo& info : aQuestions) {
    spent += seconds(start);
    // Text generation stays outside the timing; runSqlite does the same, so both sides pay only
    // for storing.
    for (std::int32_t k = 0; k < 4; ++k) texts[static_cast<std::size_t>(k)] = questionText(info.id, k, aLayout);
    start = Clock::now();
    q.fields()->InitRecord(q.record.data());
    q.set<std::int32_t>(0, info.id);
    q.setText(1, info.exam);
    q.set<std::int32_t>(2, info.number);
    q.setText(3, info.category);
    q.setText(4, info.categoryMain);
    q.set<std::int32_t>(5, info.categoryNumber);
    q.setText(6, info.keyword);
    q.setText(9, info.correct);
    for (std::int32_t k = 0; k < 4; ++k) {
      const std::string& text = texts[static_cast<std::size_t>(k)];
      // In the static layout, the text goes inline into its NullString field, and setText rejects
      // one that overflows.
      if (aLayout == Layout::statics) {
        q.setText(kQuestionTexts[k], text);
        continue;
      }
      // Drill layout: a new blob is written in full, and its number is stored in the memo field of
      // the record.
      TnxBlobNr nr = 0;
      q.blobs->AddBlob(trans.get(), nr);
      q.blobs->Write(trans.get(), nr, 0, static_cast<std::uint32_t>(text.size()), text.data());
      q.set<TnxBlobNr>(kQuestionTexts[k], nr);
    }
    TnxRefNr refNr = 0;
    // All 4,000 questions share one transaction, so the commit below is the only durable point.
    q.records->AddRecord(trans.get(), refNr, q.record.data());
    if (q.keys->InsertKeys(trans.get(), refNr, q.record.data(), nullptr) != 0) fail("question key insert failed");
  }
  // The commit is inside the final timed stretch, so its syncs count as storing time.
  trans->Commit();
  return spent + seconds(start);
}

// Runs (a), (c), (d) and (e) for our side in this process. The file system is wrapped to count
// device syncs and reads, and both tables share one buffer manager of aCacheMB.
SideResult runOurs(const std::string& aFolder, std::int32_t aCacheMB, Layout aLayout) {
  SideResult r;
  engineStart();
  // The counter wraps the current file system and is installed as current, so every access the
  // engine makes is counted as a read or a barrier.
  CountingFileSystem counter(platform::currentFileSystem());
  platform::FileSystem* previous = platform::setCurrentFileSystem(&counter);
  {
    const std::vector<QuestionInfo> questions = makeQuestions();
    TnxOwned<TnxBufferManager> manager(newBenchManager(aCacheMB));
    // In the static layout, the questions get 8 KB blocks, since a question with four inline texts
    // of up to 1,800 bytes must fit one block. The answers keep the default 4 KB.
    OurTable q(manager.get(), aFolder + "/drill_qbnk.nx1", questionDictionary(aLayout), aFolder,
               aLayout == Layout::drill ? nxbs4k : nxbs8k);
    OurTable a(manager.get(), aFolder + "/drill_qzrecord.nx1", answerDictionary(aLayout), aFolder);

    // (a) questions with their four texts.
    std::uint64_t barriers = counter.barriers();
    r.insertQuestions = insertOurQuestions(q, manager.get(), questions, aFolder, aLayout);
    // This is the number of device syncs that the one question transaction cost.
    r.syncsQuestions = counter.barriers() - barriers;

    // (a) answers.
    barriers = counter.barriers();
    auto start = Clock::now();
    {
      TnxOwned<BenchTransaction> trans(newBenchTransaction(manager.get(), aFolder));
      for (std::int64_t i = 0; i < kAnswers; ++i) addAnswer(a, trans.get(), answer(questions, i));
      trans->Commit();
    }
    r.insertAnswers = seconds(start);
    r.syncsAnswers = counter.barriers() - barriers;

    // Without a journal folder, this transaction is opened only for reading; all of (c) to (e) run
    // inside it.
    TnxOwned<BenchTransaction> reader(newBenchTransaction(manager.get()));
    const std::vector<std::int32_t> ids = lookupIds();
    std::uint64_t readsAt = 0;
    // The buffer has room for a record of either table, so it can receive any row read here.
    std::vector<std::uint8_t> row(a.record.size() + q.record.size(), 0);

    // (c) questions by ID.
    {
      // Index 0 of the question table is the unique ID index.
      TnxBaseIndexEngine* index = q.keys->biseGetIndex(0);
      TnxOwned<TnxBaseIndexPath> path(index->CreateIndexPath());
      PnxKeyBuffer key = index->bieKeyEngine->AllocKey();
      readsAt = counter.reads();
      start = Clock::now();
      for (const std::int32_t id : ids) {
        probeKey(q, index, 0, id, key);
        // Every id drawn by lookupIds exists, so a miss means a broken index and ends the run.
        if (!index->FindKey(reader.get(), key, 0, 0, 0, path.get(), skaEqualFirst, nullptr)) fail("question not found");
        q.records->ReadRecord(reader.get(), path->RefNr, row.data());
        // The checksum is number * 100 + category_number, e.g. number 5 and category 12 add 512.
        // runSqlite uses the same formula.
        r.sumQuestions += static_cast<std::uint64_t>(q.get<std::int32_t>(2, row.data()) * 100 +
                                                     q.get<std::int32_t>(5, row.data()));
      }
      r.lookupQuestions = seconds(start);
      r.readsQuestions = counter.reads() - readsAt;
      index->bieKeyEngine->FreeKey(key);
    }
    // (c) every answer of a question.
    {
      TnxBaseIndexEngine* index = a.keys->biseGetIndex(0);
      TnxOwned<TnxBaseIndexPath> path(index->CreateIndexPath());
      PnxKeyBuffer key = index->bieKeyEngine->AllocKey();
      // The callback receives whole records; mis and study_date are read at their field offsets,
      // without going through the dictionary.
      const std::int32_t misOffset = a.fields()->Fields(10)->fdOffset, dateOffset = a.fields()->Fields(11)->fdOffset;
      readsAt = counter.reads();
      start = Clock::now();
      for (const std::int32_t id : ids) {
        probeKey(a, index, 9, id, key);
        // The same key serves as lower and upper bound, so only entries with exactly this id are
        // visited.
        const TnxRangeInfo bound{key, 1, 0, false, true};
        index->Iterate(reader.get(), path.get(), nullptr, {},
                       [&](void*, TnxRefNr, PnxRecordBuffer aRecord) {
                         std::int32_t mis, date;
                         std::memcpy(&mis, aRecord + misOffset, 4);
                         std::memcpy(&date, aRecord + dateOffset, 4);
                         // The sum is order-free: (day offset) * 2 + mis. For example, day
                         // kFirstDay + 10 with mis 1 adds 21. Either side may thus return an id's
                         // answers in any order and still match.
                         r.sumAnswers += static_cast<std::uint64_t>(date - kFirstDay) * 2 + static_cast<std::uint64_t>(mis);
                         ++r.answerRows;
                         return rirContinue;
                       },
                       nullptr, bound, bound, nullptr, nullptr, false);
      }
      r.lookupAnswers = seconds(start);
      r.readsAnswers = counter.reads() - readsAt;
      index->bieKeyEngine->FreeKey(key);
    }
    // (d) full scan of the answers, twice.
    for (int pass = 0; pass < 2; ++pass) {
      // The second pass adds into its own sum. reportLayout then expects both sums to equal
      // SQLite's first-scan sum.
      std::uint64_t& sum = pass == 0 ? r.sumScan : r.sumScanAgain;
      const std::int32_t idOffset = a.fields()->Fields(9)->fdOffset, misOffset = a.fields()->Fields(10)->fdOffset,
                         dateOffset = a.fields()->Fields(11)->fdOffset, timeOffset = a.fields()->Fields(12)->fdOffset;
      readsAt = counter.reads();
      start = Clock::now();
      TnxRefNr from = 0;
      // Walks every record in storage order, starting at RefNr 0.
      a.records->Iterate(
          reader.get(), from, nullptr,
          [&](void*, TnxRefNr, PnxRecordBuffer aRecord) {
            std::int32_t id, mis, date, time;
            std::memcpy(&id, aRecord + idOffset, 4);
            std::memcpy(&mis, aRecord + misOffset, 4);
            std::memcpy(&date, aRecord + dateOffset, 4);
            std::memcpy(&time, aRecord + timeOffset, 4);
            // The sum adds id, mis, day offset and seconds of ans_time. runSqlite adds the same
            // four columns.
            sum += static_cast<std::uint64_t>(id) + static_cast<std::uint64_t>(mis) +
                   static_cast<std::uint64_t>(date - kFirstDay) + static_cast<std::uint64_t>(time / 1000);
            return rirContinue;
          },
          nullptr, nullptr, false, false);
      (pass == 0 ? r.scan : r.scanAgain) = seconds(start);
      // Cache misses are counted only for the first scan, the one that has to bring the records
      // in.
      if (pass == 0) r.readsScan = counter.reads() - readsAt;
    }
    // (e) date ranges.
    {
      // Index 1 of the answer table is study_date.
      TnxBaseIndexEngine* index = a.keys->biseGetIndex(1);
      TnxOwned<TnxBaseIndexPath> path(index->CreateIndexPath());
      PnxKeyBuffer lo = index->bieKeyEngine->AllocKey();
      PnxKeyBuffer hi = index->bieKeyEngine->AllocKey();
      const std::int32_t idOffset = a.fields()->Fields(9)->fdOffset, misOffset = a.fields()->Fields(10)->fdOffset;
      const std::vector<std::int32_t> starts = rangeStarts();
      readsAt = counter.reads();
      start = Clock::now();
      for (const std::int32_t day : starts) {
        probeKey(a, index, 11, day, lo);
        // The upper key is the window's last day, inclusive, matching SQL's BETWEEN day AND day +
        // 6.
        probeKey(a, index, 11, day + kRangeDays - 1, hi);
        const TnxRangeInfo first{lo, 1, 0, false, true}, last{hi, 1, 0, false, true};
        index->Iterate(reader.get(), path.get(), nullptr, {},
                       [&](void*, TnxRefNr, PnxRecordBuffer aRecord) {
                         std::int32_t id, mis;
                         std::memcpy(&id, aRecord + idOffset, 4);
                         std::memcpy(&mis, aRecord + misOffset, 4);
                         // The sum is id * 2 + mis per row; with rangeRows, it must match
                         // SQLite's, whatever order each side returns.
                         r.sumRanges += static_cast<std::uint64_t>(id) * 2 + static_cast<std::uint64_t>(mis);
                         ++r.rangeRows;
                         return rirContinue;
                       },
                       nullptr, first, last, nullptr, nullptr, false);
      }
      r.ranges = seconds(start);
      r.readsRanges = counter.reads() - readsAt;
      index->bieKeyEngine->FreeKey(lo);
      index->bieKeyEngine->FreeKey(hi);
    }
    // The read transaction ends inside the inner scope, so the tables and manager go away before
    // the counter.
    reader->Commit();
  }
  // The counting file system is removed only here. The tables' destructors, which close and delete
  // the files, ran at the end of the inner scope, still through the counter.
  platform::setCurrentFileSystem(previous);
  engineStop();
  r.ok = 1;
  return r;
}

// ---- SQLite's side -------------------------------------------------------------------

const char* const kSqliteSchema =
    "CREATE TABLE qbnk(id INTEGER NOT NULL, exam_name TEXT, number INTEGER, category TEXT, category_main TEXT,"
    " category_number INTEGER, keyword TEXT, quest_state TEXT, answer TEXT, correct TEXT, explain_state TEXT,"
    " point TEXT, hantei TEXT, ckmark TEXT, study_date INTEGER);"
    "CREATE UNIQUE INDEX qbnk_id ON qbnk(id);"
    "CREATE TABLE qzrecord(exam_name TEXT, number INTEGER, category TEXT, category_number INTEGER,"
    " category_main TEXT, keyword TEXT, ans TEXT, hantei TEXT, date_time REAL, id INTEGER, mis INTEGER,"
    " study_date INTEGER, ans_time INTEGER);"
    "CREATE INDEX qzrecord_id ON qzrecord(id);"
    "CREATE INDEX qzrecord_date ON qzrecord(study_date);";

// check, from the support header, handles a failed prepare. On success, the statement must be
// finalized by the caller.
sqlite3_stmt* prepare(sqlite3* aDb, const char* aSql) {
  sqlite3_stmt* s = nullptr;
  check(sqlite3_prepare_v2(aDb, aSql, -1, &s, nullptr), aDb, "prepare");
  return s;
}
void bindText(sqlite3_stmt* s, int aColumn, const std::string& aText) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes at bind time, so the std::string may change or go
  // away before the step.
  sqlite3_bind_text(s, aColumn, aText.data(), static_cast<int>(aText.size()), SQLITE_TRANSIENT);
}

// The insert of one answer; aChoice and aJudgement are the UTF-8 texts.
struct SqliteAnswerInsert {
  sqlite3* db;
  sqlite3_stmt* insert;
  std::array<std::string, 4> choices;
  // These are the UTF-8 forms of the two judgement texts. add binds one of them by mis, not by the
  // AnswerInfo's hantei pointer.
  std::string correct, wrong;
  // The statement is prepared once and reused for every answer, with the same per-row work in the
  // bulk load and in (b).
  explicit SqliteAnswerInsert(sqlite3* aDb)
      : db(aDb),
        insert(prepare(aDb, "INSERT INTO qzrecord VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")),
        correct(platform::toUtf8(u"○")),
        wrong(platform::toUtf8(u"×")) {
    for (int i = 0; i < 4; ++i) choices[static_cast<std::size_t>(i)] = platform::toUtf8(kChoices[i]);
  }
  SqliteAnswerInsert(const SqliteAnswerInsert&) = delete;
  SqliteAnswerInsert& operator=(const SqliteAnswerInsert&) = delete;
  ~SqliteAnswerInsert() { sqlite3_finalize(insert); }
  // Binds the 13 columns in qzrecord order and steps once. Outside an explicit BEGIN, each call is
  // therefore its own commit, which (b) relies on.
  void add(const AnswerInfo& a) {
    const QuestionInfo& q = *a.question;
    bindText(insert, 1, q.exam.utf8);
    sqlite3_bind_int(insert, 2, q.number);
    bindText(insert, 3, q.category.utf8);
    sqlite3_bind_int(insert, 4, q.categoryNumber);
    bindText(insert, 5, q.categoryMain.utf8);
    bindText(insert, 6, q.keyword.utf8);
    std::size_t choice = 0;
    while (kChoices[choice] != a.ans) ++choice;
    bindText(insert, 7, choices[choice]);
    bindText(insert, 8, a.mis ? wrong : correct);
    sqlite3_bind_double(insert, 9, a.dateTime);
    sqlite3_bind_int(insert, 10, q.id);
    sqlite3_bind_int(insert, 11, a.mis);
    sqlite3_bind_int(insert, 12, a.studyDate);
    sqlite3_bind_int(insert, 13, a.ansTime);
    check(sqlite3_step(insert), db, "insert answer");
    // reset rearms the statement for the next row; the new binds then replace the old values.
    sqlite3_reset(insert);
  }
};

// Runs (a), (c), (d) and (e) for SQLite in the given mode, with the same data, timing rules and
// checksums as runOurs. The file is closed through closeBenchSqlite at the end.
SideResult runSqlite(const std::string& aFolder, std::int32_t aCacheMB, SqliteMode aMode, Layout aLayout) {
  SideResult r;
  const std::vector<QuestionInfo> questions = makeQuestions();
  const std::string path = aFolder + "/drill.sqlite";
  sqlite3* db = openBenchSqlite(path, aCacheMB, aMode);
  check(sqlite3_exec(db, kSqliteSchema, nullptr, nullptr, nullptr), db, "schema");

  // SqliteSyncCounter counts the syncs and reads of the SQLite side, as CountingFileSystem does
  // for ours.
  std::uint64_t barriers = SqliteSyncCounter::barriers();
  auto start = Clock::now();
  double spent = 0;
  {
    // hantei, ckmark and study_date are left out, so they are stored as NULL.
    sqlite3_stmt* insert =
        prepare(db, "INSERT INTO qbnk(id, exam_name, number, category, category_main, category_number, keyword,"
                    " quest_state, answer, correct, explain_state, point) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
    std::array<std::string, 4> texts;
    for (const QuestionInfo& info : questions) {
      // As in insertOurQuestions, the clock pauses while the four texts are generated.
      spent += seconds(start);
      for (std::int32_t k = 0; k < 4; ++k) texts[static_cast<std::size_t>(k)] = questionText(info.id, k, aLayout);
      start = Clock::now();
      sqlite3_bind_int(insert, 1, info.id);
      bindText(insert, 2, info.exam.utf8);
      sqlite3_bind_int(insert, 3, info.number);
      bindText(insert, 4, info.category.utf8);
      bindText(insert, 5, info.categoryMain.utf8);
      sqlite3_bind_int(insert, 6, info.categoryNumber);
      bindText(insert, 7, info.keyword.utf8);
      bindText(insert, 10, info.correct.utf8);
      // These parameter numbers are the quest_state, answer, explain_state and point positions in
      // the column list above.
      const int columns[4] = {8, 9, 11, 12};
      for (std::int32_t k = 0; k < 4; ++k) bindText(insert, columns[k], texts[static_cast<std::size_t>(k)]);
      check(sqlite3_step(insert), db, "insert question");
      sqlite3_reset(insert);
    }
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    sqlite3_finalize(insert);
  }
  // The total includes the prepare, the BEGIN and the COMMIT, as ours includes creating and
  // committing its transaction.
  r.insertQuestions = spent + seconds(start);
  r.syncsQuestions = SqliteSyncCounter::barriers() - barriers;

  barriers = SqliteSyncCounter::barriers();
  start = Clock::now();
  {
    // One explicit transaction wraps all 100,000 rows, so the inserts are durable only at the
    // COMMIT.
    SqliteAnswerInsert insert(db);
    check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
    for (std::int64_t i = 0; i < kAnswers; ++i) insert.add(answer(questions, i));
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  }
  r.insertAnswers = seconds(start);
  r.syncsAnswers = SqliteSyncCounter::barriers() - barriers;

  // The reads run in one read transaction, as ours run in one transaction.
  check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
  const std::vector<std::int32_t> ids = lookupIds();
  std::uint64_t readsAt = 0;
  {
    // The unique index qbnk_id serves this lookup, the counterpart of our FindKey.
    sqlite3_stmt* s = prepare(db, "SELECT number, category_number FROM qbnk WHERE id = ?");
    readsAt = SqliteSyncCounter::reads();
    start = Clock::now();
    for (const std::int32_t id : ids) {
      sqlite3_bind_int(s, 1, id);
      // A missing row ends the program, as on our side.
      if (sqlite3_step(s) != SQLITE_ROW) fail("sqlite question not found");
      r.sumQuestions += static_cast<std::uint64_t>(sqlite3_column_int(s, 0) * 100 + sqlite3_column_int(s, 1));
      sqlite3_reset(s);
    }
    r.lookupQuestions = seconds(start);
    r.readsQuestions = SqliteSyncCounter::reads() - readsAt;
    sqlite3_finalize(s);
  }
  {
    // The duplicates index qzrecord_id serves this query. The loop drains every row before the
    // reset, so all of an id's answers are counted.
    sqlite3_stmt* s = prepare(db, "SELECT study_date, mis FROM qzrecord WHERE id = ?");
    readsAt = SqliteSyncCounter::reads();
    start = Clock::now();
    for (const std::int32_t id : ids) {
      sqlite3_bind_int(s, 1, id);
      while (sqlite3_step(s) == SQLITE_ROW) {
        r.sumAnswers += static_cast<std::uint64_t>(sqlite3_column_int(s, 0) - kFirstDay) * 2 +
                        static_cast<std::uint64_t>(sqlite3_column_int(s, 1));
        ++r.answerRows;
      }
      sqlite3_reset(s);
    }
    r.lookupAnswers = seconds(start);
    r.readsAnswers = SqliteSyncCounter::reads() - readsAt;
    sqlite3_finalize(s);
  }
  for (int pass = 0; pass < 2; ++pass) {
    std::uint64_t& sum = pass == 0 ? r.sumScan : r.sumScanAgain;
    // SELECT * with every column fetched matches our scan, which is handed whole records.
    sqlite3_stmt* s = prepare(db, "SELECT * FROM qzrecord");
    readsAt = SqliteSyncCounter::reads();
    start = Clock::now();
    while (sqlite3_step(s) == SQLITE_ROW) {
      // Every column is read, as our scan hands out whole records.
      for (int c = 0; c < 8; ++c) (void)sqlite3_column_text(s, c);
      (void)sqlite3_column_double(s, 8);
      // Columns 9 to 12 are id, mis, study_date and ans_time, combined with our scan's formula.
      sum += static_cast<std::uint64_t>(sqlite3_column_int(s, 9)) + static_cast<std::uint64_t>(sqlite3_column_int(s, 10)) +
             static_cast<std::uint64_t>(sqlite3_column_int(s, 11) - kFirstDay) +
             static_cast<std::uint64_t>(sqlite3_column_int(s, 12) / 1000);
    }
    (pass == 0 ? r.scan : r.scanAgain) = seconds(start);
    if (pass == 0) r.readsScan = SqliteSyncCounter::reads() - readsAt;
    sqlite3_finalize(s);
  }
  {
    // The ORDER BY makes SQLite walk the study_date index. The sums would match in any order
    // anyway.
    sqlite3_stmt* s = prepare(db, "SELECT id, mis FROM qzrecord WHERE study_date BETWEEN ? AND ? ORDER BY study_date");
    const std::vector<std::int32_t> starts = rangeStarts();
    readsAt = SqliteSyncCounter::reads();
    start = Clock::now();
    for (const std::int32_t day : starts) {
      sqlite3_bind_int(s, 1, day);
      // BETWEEN is inclusive, so the window spans day..day + 6, seven days as on our side.
      sqlite3_bind_int(s, 2, day + kRangeDays - 1);
      while (sqlite3_step(s) == SQLITE_ROW) {
        r.sumRanges += static_cast<std::uint64_t>(sqlite3_column_int(s, 0)) * 2 +
                       static_cast<std::uint64_t>(sqlite3_column_int(s, 1));
        ++r.rangeRows;
      }
      sqlite3_reset(s);
    }
    r.ranges = seconds(start);
    r.readsRanges = SqliteSyncCounter::reads() - readsAt;
    sqlite3_finalize(s);
  }
  // This ends the read transaction opened before (c).
  check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  closeBenchSqlite(db, path);
  r.ok = 1;
  return r;
}

// ---- Child processes -----------------------------------------------------------------

enum class Side { ours, sqliteDurable, sqliteWal };

// Runs one side in a child process of its own; the child reports its
// figures and its peak RSS through a pipe.
SideResult runInChild(Side aSide, const std::string& aFolder, std::int32_t aCacheMB, Layout aLayout) {
  // Buffered output is flushed before the fork; otherwise the child would inherit it and print it
  // a second time.
  std::fflush(stdout);
  std::fflush(stderr);
  int fds[2];
  if (pipe(fds) != 0) fail("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) fail("fork failed");
  // Child branch: it runs one side, reports the raw SideResult through the pipe and leaves with
  // _exit.
  if (pid == 0) {
    close(fds[0]);
    SideResult r;
    // Only engine exceptions are caught here. Any other failure ends the child otherwise, and the
    // parent sees that in its exit status.
    try {
      r = aSide == Side::ours ? runOurs(aFolder, aCacheMB, aLayout)
                              : runSqlite(aFolder, aCacheMB,
                                          aSide == Side::sqliteDurable ? SqliteMode::durable : SqliteMode::walNormal,
                                          aLayout);
    } catch (const EnxBaseException& e) {
      std::fprintf(stderr, "engine failure: %s\n", platform::toUtf8(e.Message()).c_str());
      r.ok = 0;
    }
    rusage usage{};
    // A fresh process's peak RSS covers this side alone, because the parent forked before it
    // started any engine or SQLite work of its own.
    getrusage(RUSAGE_SELF, &usage);
    r.peakKB = usage.ru_maxrss;
    const ssize_t written = write(fds[1], &r, sizeof r);
    close(fds[1]);
    std::fflush(stdout);
    std::fflush(stderr);
    // _exit skips the atexit handlers and static destructors inherited from the parent. The status
    // is 0 only if the full struct was written and the side succeeded.
    _exit(written == static_cast<ssize_t>(sizeof r) && r.ok ? 0 : 1);
  }
  close(fds[1]);
  SideResult r;
  std::size_t got = 0;
  // A pipe read may return fewer bytes than asked, so the loop repeats until the whole struct
  // arrived or the child closed its end.
  while (got < sizeof r) {
    const ssize_t n = read(fds[0], reinterpret_cast<char*>(&r) + got, sizeof r - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fds[0]);
  int status = 0;
  // Waiting on the child reaps it and yields its exit status.
  waitpid(pid, &status, 0);
  // A short report, a signal or a nonzero status all end the benchmark.
  if (got != sizeof r || !WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("a child run failed");
  return r;
}

// The vector is taken by value and sorted. An odd count gives the middle value; an even count
// averages the middle two, e.g. {3, 1, 2, 4} gives (2 + 3) / 2 = 2.5. Callers pass at least one
// value.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// ---- (b) durable one-record commits, interleaved ---------------------------------------

struct CommitFigures {
  // Each entry is the seconds of one block of kBlock commits; the four vectors grow in step, one
  // entry per block.
  std::vector<double> ours, sqlite, wal, floor;  // seconds per block of kBlock
  std::uint64_t oursSyncs = 0, sqliteSyncs = 0, walSyncs = 0;
};

// Runs (b) in this process. Our table, a durable SQLite database and a WAL one are each preloaded
// with the 100,000 answers. Then for each block, 100 single-answer commits run on each side in
// turn, followed by 100 floor writes, so all four face the same device conditions.
CommitFigures runCommits(const std::string& aFolder, std::int32_t aCacheMB, std::int32_t aCommits, Layout aLayout) {
  CommitFigures f;
  engineStart();
  CountingFileSystem counter(platform::currentFileSystem());
  platform::FileSystem* previous = platform::setCurrentFileSystem(&counter);
  {
    const std::vector<QuestionInfo> questions = makeQuestions();
    TnxOwned<TnxBufferManager> manager(newBenchManager(aCacheMB));
    // The tables are loaded before, without a journal: that is not measured.
    OurTable ours(manager.get(), aFolder + "/drill_commit.nx1", answerDictionary(aLayout), {});
    {
      // This load has no journal folder and is not measured; it only gives the commits a full
      // table to go into.
      TnxOwned<BenchTransaction> trans(newBenchTransaction(manager.get()));
      for (std::int64_t i = 0; i < kAnswers; ++i) addAnswer(ours, trans.get(), answer(questions, i));
      trans->Commit();
    }
    struct Peer {
      std::string path;
      sqlite3* db;
      std::unique_ptr<SqliteAnswerInsert> insert;
    };
    Peer peers[2];
    for (int p = 0; p < 2; ++p) {
      // Peer 0 is the durable mode reported against ours; peer 1 is the WAL mode, printed as
      // information.
      peers[p].path = aFolder + (p == 0 ? "/drill_commit.sqlite" : "/drill_commit_wal.sqlite");
      peers[p].db = openBenchSqlite(peers[p].path, aCacheMB, p == 0 ? SqliteMode::durable : SqliteMode::walNormal);
      check(sqlite3_exec(peers[p].db, kSqliteSchema, nullptr, nullptr, nullptr), peers[p].db, "schema");
      peers[p].insert = std::make_unique<SqliteAnswerInsert>(peers[p].db);
      // The preload runs in one transaction per database, so only the timed commits are
      // single-row.
      check(sqlite3_exec(peers[p].db, "BEGIN", nullptr, nullptr, nullptr), peers[p].db, "begin");
      for (std::int64_t i = 0; i < kAnswers; ++i) peers[p].insert->add(answer(questions, i));
      check(sqlite3_exec(peers[p].db, "COMMIT", nullptr, nullptr, nullptr), peers[p].db, "commit");
    }
    // The floor file uses the plain POSIX file system, not the counter, so its syncs never count
    // as ours.
    platform::FileSystem& fs = platform::posixFileSystem();
    const std::string floorPath = aFolder + "/drill_commit.floor";
    platform::FileId floorFile{};
    platform::FileOpenOptions options;
    options.create = true;
    if (fs.open(floorPath, options, floorFile) != 0) fail("floor file not opened");
    std::vector<std::uint8_t> block(4096, 0x5A);
    std::size_t done = 0;
    // Sixteen blocks are written and synced beforehand, so the timed writes overwrite existing
    // space instead of growing the file.
    for (std::int32_t i = 0; i < 16; ++i) fs.writeAt(floorFile, block.data(), block.size(), i * 4096, done);
    fs.sync(floorFile);

    // The new answers continue past the preloaded ones, so each block adds answers not yet stored.
    std::int64_t next = kAnswers;
    for (std::int32_t b = 0; b < aCommits / kBlock; ++b) {
      // Each SQLite peer inserts the same 100 answers, first .. first + 99, that ours just
      // committed.
      const std::int64_t first = next;
      std::uint64_t barriers = counter.barriers();
      auto start = Clock::now();
      for (std::int32_t i = 0; i < kBlock; ++i) {
        // Each answer gets its own journaled transaction and commit, so every one is a durable
        // commit with its own syncs.
        TnxOwned<BenchTransaction> one(newBenchTransaction(manager.get(), aFolder));
        addAnswer(ours, one.get(), answer(questions, next++));
        one->Commit();
      }
      f.ours.push_back(seconds(start));
      f.oursSyncs += counter.barriers() - barriers;
      for (int p = 0; p < 2; ++p) {
        barriers = SqliteSyncCounter::barriers();
        start = Clock::now();
        // Without an open transaction, each add is an autocommit, i.e. one durable SQLite commit
        // per answer.
        for (std::int32_t i = 0; i < kBlock; ++i) peers[p].insert->add(answer(questions, first + i));
        (p == 0 ? f.sqlite : f.wal).push_back(seconds(start));
        (p == 0 ? f.sqliteSyncs : f.walSyncs) += SqliteSyncCounter::barriers() - barriers;
      }
      start = Clock::now();
      for (std::int32_t i = 0; i < kBlock; ++i) {
        // Changing the first byte makes each write differ from the last.
        block[0] = static_cast<std::uint8_t>(i);
        // The writes cycle through the 16 pre-written blocks, e.g. write 17 goes to offset 4,096.
        if (fs.writeAt(floorFile, block.data(), block.size(), (i % 16) * 4096, done) != 0 || fs.sync(floorFile) != 0)
          fail("floor write failed");
      }
      f.floor.push_back(seconds(start));
    }
    fs.close(floorFile);
    fs.remove(floorPath);
    for (Peer& p : peers) {
      p.insert.reset();
      closeBenchSqlite(p.db, p.path);
    }
  }
  platform::setCurrentFileSystem(previous);
  engineStop();
  return f;
}

// ---- Report ----------------------------------------------------------------------------

void row(const char* aWhat, double aOurs, double aSqlite, const char* aUnit, double aScale, const char* aTarget) {
  // The ratio ours/sqlite uses the unscaled figures; aScale only turns seconds into the unit
  // shown, e.g. 1000 for milliseconds.
  std::printf("%-44s ours %9.3f %s  sqlite %9.3f %s  ours/sqlite %5.2f  target %s\n", aWhat, aOurs * aScale, aUnit,
              aSqlite * aScale, aUnit, aOurs / aSqlite, aTarget);
}

// Prints the (b) rows; answers the WAL side's total seconds.
double printCommits(const CommitFigures& c, std::int32_t commits) {
  // The totals feed the mean-per-commit line. The WAL total goes back to the caller for the
  // information line, since (b) figures are shared with the report.
  double oursTotal = 0, sqliteTotal = 0, walTotal = 0, floorTotal = 0;
  for (std::size_t i = 0; i < c.ours.size(); ++i) {
    oursTotal += c.ours[i];
    sqliteTotal += c.sqlite[i];
    walTotal += c.wal[i];
    floorTotal += c.floor[i];
  }
  std::printf("(b) %d one-record durable commits, blocks of %d interleaved with sqlite's and the floor's:\n", commits,
              kBlock);
  // The median seconds of a block, divided by kBlock, is one commit's time; times 1000 gives
  // milliseconds.
  row("(b) per commit (median block)", median(c.ours) / kBlock, median(c.sqlite) / kBlock, "ms", 1000, "<= 0.8");
  std::printf("      mean per commit                        ours %9.3f ms  sqlite %9.3f ms  floor %.3f ms "
              "(4 KB pwrite + fdatasync)\n",
              oursTotal * 1000 / commits, sqliteTotal * 1000 / commits, floorTotal * 1000 / commits);
  // The syncs are summed over all blocks and divided by the commit count, e.g. 400 syncs over 100
  // commits give 4.00.
  std::printf("      device syncs per commit                ours %9.2f     sqlite %9.2f     target ours <= 4\n",
              static_cast<double>(c.oursSyncs) / commits, static_cast<double>(c.sqliteSyncs) / commits);
  std::printf("      over the floor (median blocks)         ours %9.2f     sqlite %9.2f\n",
              median(c.ours) / median(c.floor), median(c.sqlite) / median(c.floor));
  return walTotal;
}

// The child runs of one layout: (a), (c)-(e) of each side.
struct LayoutRuns {
  // One SideResult per run for ours and for durable SQLite; the WAL side is run once.
  std::vector<SideResult> ours, sqlite;
  SideResult wal;
};

// Runs alternate ours and SQLite, so a drift in the machine affects both sides alike.
LayoutRuns runChildren(Layout aLayout, const std::string& aFolder, std::int32_t aCacheMB, std::int32_t aRuns) {
  LayoutRuns runs;
  for (std::int32_t run = 0; run < aRuns; ++run) {
    runs.ours.push_back(runInChild(Side::ours, aFolder, aCacheMB, aLayout));
    runs.sqlite.push_back(runInChild(Side::sqliteDurable, aFolder, aCacheMB, aLayout));
    // The WAL mode is information only, so its first run is enough.
    if (run == 0) runs.wal = runInChild(Side::sqliteWal, aFolder, aCacheMB, aLayout);
  }
  return runs;
}

// Runs (b) and prints every workload of one layout; false when the two
// sides read different data.
bool reportLayout(Layout aLayout, const LayoutRuns& aRuns, const std::string& aFolder, std::int32_t aCacheMB,
                  std::int32_t aCommits, bool aCommitsOnly) {
  const std::vector<SideResult>& ours = aRuns.ours;
  const std::vector<SideResult>& sqlite = aRuns.sqlite;
  const SideResult& wal = aRuns.wal;
  // (b) runs here in the parent, after every child of every layout has finished, as main arranges.
  const CommitFigures c = runCommits(aFolder, aCacheMB, aCommits, aLayout);
  if (aCommitsOnly) {
    std::printf("layout %s:\n", layoutName(aLayout));
    printCommits(c, aCommits);
    return true;
  }

  // This takes the median of one timing field across the runs of a side.
  auto med = [](const std::vector<SideResult>& aSides, double SideResult::*aField) {
    std::vector<double> v;
    for (const SideResult& r : aSides) v.push_back(r.*aField);
    return median(v);
  };
  auto medPeak = [](const std::vector<SideResult>& aSides) {
    std::vector<double> v;
    for (const SideResult& r : aSides) v.push_back(static_cast<double>(r.peakKB));
    return median(v);
  };
  // The first run of each side supplies the printed syncs, rows and read counts. The timings
  // printed are medians.
  const SideResult& o = ours.front();
  const SideResult& s = sqlite.front();
  bool same = true;
  // Every run of ours is compared with SQLite's first run. Both of our scans must match SQLite's
  // first scan, since they read the same rows.
  for (const SideResult& run : ours)
    same = same && run.sumQuestions == s.sumQuestions && run.sumAnswers == s.sumAnswers && run.sumScan == s.sumScan &&
           run.sumScanAgain == s.sumScan && run.sumRanges == s.sumRanges && run.rangeRows == s.rangeRows &&
           run.answerRows == s.answerRows;
  if (!same)
    std::fprintf(stderr, "the two sides read different data: (c) %llu %llu, (c) %llu %llu, (d) %llu %llu, (e) %llu %llu\n",
                 static_cast<unsigned long long>(o.sumQuestions), static_cast<unsigned long long>(s.sumQuestions),
                 static_cast<unsigned long long>(o.sumAnswers), static_cast<unsigned long long>(s.sumAnswers),
                 static_cast<unsigned long long>(o.sumScan), static_cast<unsigned long long>(s.sumScan),
                 static_cast<unsigned long long>(o.sumRanges), static_cast<unsigned long long>(s.sumRanges));

  if (aLayout == Layout::drill)
    std::printf("layout drill: %d questions (four memo texts of 100-2,000 characters), %d answers of 13 fields, "
                "variable records with the Smart compression, 4 KB blocks;\n",
                kQuestions, kAnswers);
  else
    std::printf("layout static: %d questions as variable records (Smart) with four inline texts of 100-600 "
                "characters in 8 KB blocks,\n%d answers as static records with full-width NullString texts in 4 KB "
                "blocks;\n",
                kQuestions, kAnswers);
  std::printf("cache %d MB each, one for both tables; sqlite %s; (a),(c)-(e) median of %d run(s), each side in a "
              "child process; folder %s\n",
              aCacheMB, sqliteModeName(SqliteMode::durable), static_cast<int>(ours.size()), aFolder.c_str());
  row("(a) insert 4,000 questions, one commit", med(ours, &SideResult::insertQuestions),
      med(sqlite, &SideResult::insertQuestions), "s ", 1, "<= 0.8");
  std::printf("      device syncs of it                     ours %9llu     sqlite %9llu\n",
              static_cast<unsigned long long>(o.syncsQuestions), static_cast<unsigned long long>(s.syncsQuestions));
  row("(a) insert 100,000 answers, one commit", med(ours, &SideResult::insertAnswers),
      med(sqlite, &SideResult::insertAnswers), "s ", 1, "<= 0.8");
  std::printf("      device syncs of it                     ours %9llu     sqlite %9llu\n",
              static_cast<unsigned long long>(o.syncsAnswers), static_cast<unsigned long long>(s.syncsAnswers));
  const double walTotal = printCommits(c, aCommits);
  row("(c) 100,000 lookups, questions by ID", med(ours, &SideResult::lookupQuestions),
      med(sqlite, &SideResult::lookupQuestions), "s ", 1, "<= 0.8");
  row("(c) 100,000 lookups, every answer by id", med(ours, &SideResult::lookupAnswers),
      med(sqlite, &SideResult::lookupAnswers), "s ", 1, "<= 0.8");
  std::printf("      answers read                           ours %9llu     sqlite %9llu\n",
              static_cast<unsigned long long>(o.answerRows), static_cast<unsigned long long>(s.answerRows));
  row("(d) full scan of the answers", med(ours, &SideResult::scan), med(sqlite, &SideResult::scan), "s ", 1,
      "<= 0.8");
  row("(d') the same scan again", med(ours, &SideResult::scanAgain), med(sqlite, &SideResult::scanAgain), "s ", 1,
      "<= 0.8");
  // A ratio near 1 means the first scan cost what the repeated one did.
  std::printf("      first scan over the repeated one       ours %9.2f     sqlite %9.2f     target ours <= 1.2\n",
              med(ours, &SideResult::scan) / med(ours, &SideResult::scanAgain),
              med(sqlite, &SideResult::scan) / med(sqlite, &SideResult::scanAgain));
  char what[96];
  std::snprintf(what, sizeof what, "(e) %d study-date ranges of %d days", kRanges, kRangeDays);
  row(what, med(ours, &SideResult::ranges), med(sqlite, &SideResult::ranges), "s ", 1, "<= 0.8");
  std::printf("      rows read                              ours %9llu     sqlite %9llu\n",
              static_cast<unsigned long long>(o.rangeRows), static_cast<unsigned long long>(s.rangeRows));
  std::printf("      reads from the file system (misses)    (c) ours %llu + %llu, sqlite %llu + %llu; (d) ours %llu, "
              "sqlite %llu; (e) ours %llu, sqlite %llu\n",
              static_cast<unsigned long long>(o.readsQuestions), static_cast<unsigned long long>(o.readsAnswers),
              static_cast<unsigned long long>(s.readsQuestions), static_cast<unsigned long long>(s.readsAnswers),
              static_cast<unsigned long long>(o.readsScan), static_cast<unsigned long long>(s.readsScan),
              static_cast<unsigned long long>(o.readsRanges), static_cast<unsigned long long>(s.readsRanges));
  // Kilobytes over 1024 give megabytes; the scale stays 1.
  row("peak RSS of the side's process", medPeak(ours) / 1024, medPeak(sqlite) / 1024, "MB", 1, "<= 1.3");
  std::printf("information: sqlite %s: (a) questions %.3f s (%llu syncs), answers %.3f s (%llu syncs); "
              "(b) %.3f ms per commit, %.2f syncs per commit; peak RSS %.1f MB\n",
              sqliteModeName(SqliteMode::walNormal), wal.insertQuestions,
              static_cast<unsigned long long>(wal.syncsQuestions), wal.insertAnswers,
              static_cast<unsigned long long>(wal.syncsAnswers), walTotal * 1000 / aCommits,
              static_cast<double>(c.walSyncs) / aCommits, static_cast<double>(wal.peakKB) / 1024);
  // A mismatch still prints every figure; it only makes the return value false.
  return same;
}

}  // namespace

int main(int argc, char** argv) {
  // The defaults are one run and 500 commits. A folder argument overrides $TMPDIR or /tmp.
  std::int32_t runs = 1, commits = 500;
  std::string folder;
  bool oursOnly = false, commitsOnly = false;
  std::vector<Layout> layouts = {Layout::drill, Layout::statics};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An argument that is not an option becomes the folder; the last one given wins.
    if (arg == "--ours-only")
      oursOnly = true;
    else if (arg == "--commits-only")
      commitsOnly = true;
    else if (arg == "--runs" && i + 1 < argc)
      runs = std::max(1, static_cast<int>(std::strtol(argv[++i], nullptr, 10)));
    else if (arg == "--commits" && i + 1 < argc)
      commits = std::max(kBlock, static_cast<int>(std::strtol(argv[++i], nullptr, 10)));
    else if (arg == "--layout" && i + 1 < argc) {
      const std::string name = argv[++i];
      if (name != layoutName(Layout::drill) && name != layoutName(Layout::statics)) fail("layout: drill or static");
      layouts = {name == layoutName(Layout::drill) ? Layout::drill : Layout::statics};
    } else
      folder = arg;
  }
  // The count is rounded down to whole blocks, e.g. 1,050 → 1,000, because (b) times whole blocks
  // only.
  commits -= commits % kBlock;
  if (folder.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp.
    folder = tmp && *tmp ? tmp : "/tmp";
  }
  const std::int32_t cacheMB = benchCacheMB();
  // This runs our side directly in this process, with no child processes, comparison or (b).
  if (oursOnly) {
    // Our side alone in this process, for a profiler.
    for (const Layout layout : layouts) {
      const SideResult r = runOurs(folder, cacheMB, layout);
      std::printf("ours, layout %s: (a) %.3f + %.3f s; (c) %.3f + %.3f s, %llu + %llu reads; (d) %.3f s, %llu reads, "
                  "again %.3f s; (e) %.3f s, %llu reads\n",
                  layoutName(layout), r.insertQuestions, r.insertAnswers, r.lookupQuestions, r.lookupAnswers,
                  static_cast<unsigned long long>(r.readsQuestions), static_cast<unsigned long long>(r.readsAnswers),
                  r.scan, static_cast<unsigned long long>(r.readsScan), r.scanAgain, r.ranges,
                  static_cast<unsigned long long>(r.readsRanges));
    }
    return 0;
  }
  bool same = true;
  // Every child runs before this process starts the engine for (b): a child
  // inherits what its parent holds, and its peak RSS would count it.
  std::vector<LayoutRuns> children;
  // With --commits-only, an empty LayoutRuns stands in, and reportLayout prints only (b).
  for (const Layout layout : layouts)
    children.push_back(commitsOnly ? LayoutRuns{} : runChildren(layout, folder, cacheMB, runs));
  for (std::size_t i = 0; i < layouts.size(); ++i)
    same = reportLayout(layouts[i], children[i], folder, cacheMB, commits, commitsOnly) && same;
  // The exit status is 1 if any layout's two sides read different data.
  return same ? 0 : 1;
}
