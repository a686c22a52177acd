// The drill program's own SQL texts on its own bank, through the client
// query component with the SQL engine attached (as the program sends them),
// against SQLite with the same data, the same indices, a 10 MB cache on both
// sides (--cache) and the same durability, both through SQL text.
//
// The texts come from the program's code (FormTessarineInt.h) and go through
// its own TForm1::ChangeQuery, so the benchmark cannot drift from it. The
// bank: 2,000 questions with their memo texts (a figure on some), N answer
// records over 400 days (default: a run at 20,000 and one at 100,000), one
// run-log row per day. Roads, each a sequence of texts:
//   start-up  the two lists, the 72 counts, the five start-up rate texts,
//             each side's turn on its bank just opened again (untimed), as
//             the program starts: in a new process, so each side first gives
//             the memory its closed bank freed back to the system
//   answer    its changes (two updates and the answer record in one durable
//             transaction), the four rate reloads, the 72 counts; the record
//             goes in by an INSERT text of the benchmark's own (the program
//             appends it through its table component)
//   show-one  "SELECT * FROM qbnk WHERE id=:id " for 20 ids: prepared once
//             (the value changed, reopened), and sent as text again as the
//             show-one buttons do
//   counts    the 72 counts of the statistics panel
//   rates     the seven rate and study-time texts
//   beside    the five start-up rate texts run again in another query while
//             the rate queries hold their results open (untimed before)
//   selectors the nine menu panels (the text panels with one value each,
//             the random panel with 25 questions)
//   points    the point lists, all questions and one category
//   all       every distinct text once
// Every row and column of every result is read on both sides, each in its
// own form (ours UTF-16, SQLite's UTF-8), and digested after the side's time
// stopped; the digests must agree every time (a difference is a wrong result
// and is printed with the differing rows). Rows of texts without ORDER BY
// compare as a multiset, the random selectors by their count only.
// Figures: the calling thread's CPU time per road and side, the sides
// alternating which goes first each round, the median of the rounds; the
// ratio ours / SQLite (above 1: SQLite is faster) with its range over the
// rounds; each side's minor page faults in its timed part (memory the
// system provides afresh, 25-45 us of system time apiece here); the
// machine's load beside them.
// SQLite runs the same texts with "qbnk:qzrecord" as qzrecord, "qbnk:gcount"
// as gcount, "top n" as LIMIT n, rand() as random() and current_date as
// today's day number; its dates are day numbers and its mis and study_sec are
// REAL, so that its division is the same as ours.
//
// Durability: journal DELETE and synchronous FULL on SQLite's side; the run
// prints the durable writes of one answer's commit on each side, counted by
// a counting file system under our engine and by the process's own fsync and
// fdatasync on SQLite's (4 and 4 here: 3 syncs and a folder sync each).
// A text that fails (raises) is reported with its text and left out after.
//
// Usage: bench_sql_drill [--answers N] [--rounds R] [--only ROAD] [--text TEXT]
//                        [--skip-text "TEXT|TEXT"] [--texts] [--big]
//                        [--no-deadline] [--callgrind ROAD:SIDE] [--keep]
//                        [--cache MB] [--self-check]
//   --answers N  one run at N answers (default: 20,000, then 100,000)
//   --only ROAD, --text TEXT  the roads, and in them the texts, whose names
//                hold these words; --skip-text leaves out the texts whose
//                names hold one of the words
//   --texts      also each text's own CPU per side, and the blocks (ours)
//                and pages (SQLite's) it read from the file: a side whose
//                10 MB cache no longer holds what it reads pays the
//                system's copy of each again, a cost that swings with load
//   --big        the history growing from 100,000 to 500,000 answers: each
//                text's cost growth, the slowest statement, and each side's
//                peak resident memory, measured in a process of its own
//   --no-deadline  our client without its deadline (10 s a call by default;
//                implied by --big and --callgrind)
//   --keep       leaves both banks in their folder (printed), for an outside
//                run of the same texts
//   --cache MB   each side's cache (default 10); the program gives its
//                engine the engine's own sizing, which holds the bank
//   --self-check only the digest's check that it tells rows apart (made at
//                every start)
//   --callgrind ROAD:SIDE  (under valgrind --tool=callgrind
//                --collect-atstart=no) collects only that road of that side
//                (side "ours" or "sqlite")
#include <malloc.h>
#include <sqlite3.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "FormTessarine.h"
#include "FormTessarineInt.h"
#include "TessBankSchema.h"
#include "TessSampleBank.h"
#include "benchMeasure.h"
#include "nxSQLLibrary.h"
#include "nxdb.h"
#include "nxdbClientLibrary.h"
#include "nxllMemoryManager.h"
#include "nxsqlEngine.h"
#include "nxseAllEngines.h"
#include "plDateTime.h"
#include "plFileSystem.h"
#include "plOs.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define BENCH_COLLECT() CALLGRIND_TOGGLE_COLLECT
#else
#define BENCH_COLLECT() ((void)0)
#endif

extern char** environ;

// Every fsync and fdatasync of the process, ours and SQLite's: the bench's
// own definitions stand before the C library's.
namespace {
std::atomic<long> gSystemSyncs{0};
}
extern "C" int fsync(int aFd) {
  ++gSystemSyncs;
  return static_cast<int>(::syscall(SYS_fsync, aFd));
}
extern "C" int fdatasync(int aFd) {
  ++gSystemSyncs;
  return static_cast<int>(::syscall(SYS_fdatasync, aFd));
}

namespace {

using platform::UnicodeString;
using namespace tessarine;

constexpr int kQuestions = 2000;
constexpr int kAnswered = 1800;  // questions with answers; the rest never answered
constexpr int kDays = 400;
constexpr int kShowOneIds = 20;

void check(bool aOk, const std::string& aWhat) {
  if (!aOk) {
    std::fprintf(stderr, "failed: %s\n", aWhat.c_str());
    std::exit(1);
  }
}

std::string utf8(const std::u16string& s) { return platform::toUtf8(s); }
std::u16string u16(const std::string& s) { return platform::fromUtf8(s); }

std::uint64_t mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// ---- counting the durable writes of our engine

// The POSIX file system with counters: syncs, folder syncs and writes to
// files opened write-through (each durable on return).
class CountingFileSystem : public platform::FileSystem {
 public:
  explicit CountingFileSystem(platform::FileSystem& aBase) : fsBase(aBase) {}
  long syncs = 0, folderSyncs = 0, durableWrites = 0;

  int open(const std::string& aPath, const platform::FileOpenOptions& aOptions, platform::FileId& aFile) override {
    const int r = fsBase.open(aPath, aOptions, aFile);
    if (r == 0 && aOptions.writeThrough) fsWriteThrough.insert(aFile);
    return r;
  }
  int openUnnamed(const std::string& aFolder, platform::FileId& aFile) override {
    return fsBase.openUnnamed(aFolder, aFile);
  }
  int close(platform::FileId aFile) override {
    fsWriteThrough.erase(aFile);
    return fsBase.close(aFile);
  }
  int readAt(platform::FileId aFile, void* aBuffer, std::size_t aCount, std::int64_t aOffset,
             std::size_t& aDone) override {
    return fsBase.readAt(aFile, aBuffer, aCount, aOffset, aDone);
  }
  int writeAt(platform::FileId aFile, const void* aBuffer, std::size_t aCount, std::int64_t aOffset,
              std::size_t& aDone) override {
    if (fsWriteThrough.count(aFile)) ++durableWrites;
    return fsBase.writeAt(aFile, aBuffer, aCount, aOffset, aDone);
  }
  int sync(platform::FileId aFile) override {
    ++syncs;
    return fsBase.sync(aFile);
  }
  int truncate(platform::FileId aFile, std::int64_t aSize) override { return fsBase.truncate(aFile, aSize); }
  int punchHole(platform::FileId aFile, std::int64_t aOffset, std::int64_t aLength) override {
    return fsBase.punchHole(aFile, aOffset, aLength);
  }
  int size(platform::FileId aFile, std::int64_t& aSize) override { return fsBase.size(aFile, aSize); }
  int identity(platform::FileId aFile, platform::FileIdentityInfo& aInfo) override {
    return fsBase.identity(aFile, aInfo);
  }
  int pathInfo(const std::string& aPath, platform::PathInfo& aInfo) override { return fsBase.pathInfo(aPath, aInfo); }
  int remove(const std::string& aPath) override { return fsBase.remove(aPath); }
  int rename(const std::string& aFrom, const std::string& aTo) override { return fsBase.rename(aFrom, aTo); }
  int listDirectory(const std::string& aPath, std::vector<std::string>& aNames) override {
    return fsBase.listDirectory(aPath, aNames);
  }
  int syncDirectory(const std::string& aPath) override {
    ++folderSyncs;
    return fsBase.syncDirectory(aPath);
  }
  int fileSystemType(const std::string& aPath, std::string& aType) override {
    return fsBase.fileSystemType(aPath, aType);
  }
  std::string absolutePath(const std::string& aPath) override { return fsBase.absolutePath(aPath); }
  int freeSpace(const std::string& aPath, std::uint64_t& aBytes) override { return fsBase.freeSpace(aPath, aBytes); }
  int createDirectories(const std::string& aPath) override { return fsBase.createDirectories(aPath); }

 private:
  platform::FileSystem& fsBase;
  std::set<platform::FileId> fsWriteThrough;
};

CountingFileSystem& countingFileSystem() {
  static CountingFileSystem fs(platform::posixFileSystem());
  return fs;
}

// ---- the bank's data, the same for both sides

struct QuestionRow {
  int id;
  std::u16string exam;
  int number;
  const TessCategory* category;
  std::u16string keyword, questState, answer, correct, explainState, point;
  std::vector<std::uint8_t> questFig, explainFig;  // empty: NULL
  bool answered = false;
  bool lastWrong = false;
  double studyDate = 0;    // the last answer's day
  std::u16string ckmark;   // empty: NULL
};

struct AnswerRow {
  int id;
  int mis;
  std::u16string ans;
  double dateTime, studyDate, ansTime;
};

struct RunRow {
  double start, end;  // end 0: never ended (NULL)
  int studySec;
};

struct BankData {
  double today = 0;
  std::vector<QuestionRow> questions;
  std::vector<RunRow> runs;
  int answers = 0;

  AnswerRow Answer(int aIndex) const {
    const std::uint64_t h = mix(std::uint64_t(aIndex));
    const int id = int(std::int64_t(aIndex) * 7919 % kAnswered) + 1;
    const QuestionRow& q = questions[std::size_t(id - 1)];
    const int wrongPercent = 10 + (id % 7) * 10;
    const int mis = int(h % 100) < wrongPercent ? 1 : 0;
    const double day = today - (kDays - 1) + double(std::int64_t(aIndex) * kDays / answers);
    const double at = day + (9 * 3600 + double(aIndex % 997) * 40) / 86400.0;
    const int seconds = 5 + int((h >> 8) % 170);
    std::u16string ans = q.correct;
    if (mis) ans = kTessChoices[std::size_t((q.id + 1 + int((h >> 20) % 3)) % 4)];
    if (mis && ans == q.correct) ans = kTessChoices[std::size_t((q.id + 2) % 4)];
    return {id, mis, ans, at, day, platform::encodeTime(0, seconds / 60, seconds % 60, 0)};
  }
};

const char16_t* const kPhrases[] = {
    u"データベースの正規化について述べたもの",   u"ネットワークの構成要素として",
    u"情報セキュリティの観点から見た対策",       u"システム開発の工程において行う作業",
    u"プロジェクトの計画で考慮すべき事項",       u"アルゴリズムの計算量を比較したとき",
    u"ハードウェアの構成と性能の関係",           u"データの整合性を保つための仕組み",
    u"サービスマネジメントの活動として",         u"企業の経営戦略を分析する手法",
};

std::u16string textOf(int aId, int aSalt, int aMinChars, int aMaxChars) {
  std::uint64_t h = mix(std::uint64_t(aId) * 31 + std::uint64_t(aSalt));
  const std::size_t want = std::size_t(aMinChars + int(h % std::uint64_t(aMaxChars - aMinChars)));
  std::u16string s = u"【" + u16(std::to_string(aId)) + u"】";
  while (s.size() < want) {
    h = mix(h);
    s += kPhrases[h % (sizeof kPhrases / sizeof kPhrases[0])];
    s += (h >> 16) % 4 == 0 ? u"。\r\n" : u"、";
  }
  return s + u"最も適切なものはどれか。";
}

// The engine's calendar keeps the day the run started on (from 06:00, the clock then running on):
// SQLite's texts take that day as a number, so a run crossing midnight would compare the rows of
// two days (the selectors' day bands).
platform::DateTime gRunStart = 0;
std::uint64_t gRunTick = 0;
platform::DateTime runNow() { return gRunStart + double(platform::coarseTickCount64() - gRunTick) / 86400000.0; }
void keepTheRunsDay() {
  if (gRunStart != 0) return;
  gRunStart = std::trunc(platform::now()) + 0.25;
  gRunTick = platform::coarseTickCount64();
  platform::setNowSource(runNow);
}

BankData makeBank(int aAnswers) {
  keepTheRunsDay();
  BankData d;
  d.today = std::trunc(platform::now());
  d.answers = aAnswers;
  for (int id = 1; id <= kQuestions; ++id) {
    QuestionRow q;
    q.id = id;
    q.exam = kTessExams[std::size_t(((id - 1) / 80) % 34)];
    q.number = (id - 1) % 80 + 1;
    q.category = &kTessCategories[std::size_t((id * 7) % 23)];
    q.keyword = u"キーワード" + u16(std::to_string(id % 700));
    q.questState = textOf(id, 1, 80, 360);
    q.answer = u"ア　" + textOf(id, 2, 10, 30) + u"\r\nイ　" + textOf(id, 3, 10, 30) + u"\r\nウ　" +
               textOf(id, 4, 10, 30) + u"\r\nエ　" + textOf(id, 5, 10, 30);
    q.correct = kTessChoices[std::size_t(id % 4)];
    q.explainState = textOf(id, 6, 120, 480);
    q.point = textOf(id, 7, 30, 120);
    if (id % 40 == 1) q.questFig = tessBoxArrowBitmap(64, 48, 0x000000);
    if (id % 60 == 7) q.explainFig = tessBoxArrowBitmap(48, 32, 0x0050C0);
    if (id % 9 == 0) q.ckmark = kTessCheckMark;
    if (id % 13 == 0) q.ckmark = kTessUncheckMark;
    d.questions.push_back(std::move(q));
  }
  for (int i = 0; i < aAnswers; ++i) {
    const AnswerRow a = d.Answer(i);
    QuestionRow& q = d.questions[std::size_t(a.id - 1)];
    q.answered = true;
    q.lastWrong = a.mis != 0;
    q.studyDate = a.studyDate;
  }
  for (int day = 0; day < kDays; ++day) {
    const double start = d.today - (kDays - 1) + day + 0.375;
    const int seconds = 600 + int(mix(std::uint64_t(day)) % 5400);
    d.runs.push_back({start, day % 17 == 5 ? 0.0 : start + seconds / 86400.0, seconds});
  }
  return d;
}

// ---- digests of a result: the same on both sides for the same rows

enum class Compare { ordered, unordered, count };

// Digests the values in each side's own form: texts as the code points they
// encode (ours from UTF-16, SQLite's from UTF-8), one 32-bit unit at a time;
// the tags lie above every code point, so that a text ends where the next
// cell's tag begins.
struct Hasher {
  static constexpr std::uint32_t kNull = 0x110000, kNumber = 0x110001, kText = 0x110002, kBlob = 0x110003;
  std::uint64_t h = 1469598103934665603ull;
  // A step that is one-to-one for a given state: any one unit changed
  // changes the digest.
  void unit(std::uint32_t v) { h = (h ^ v) * 1099511628211ull; }
  void i64(std::int64_t v) {
    unit(std::uint32_t(std::uint64_t(v)));
    unit(std::uint32_t(std::uint64_t(v) >> 32));
  }
  void null() { unit(kNull); }
  // Integral values as integers, others to six decimals: SQLite's REAL
  // and our integer results compare as numbers.
  void number(double v) {
    unit(kNumber);
    if (v == std::trunc(v) && std::fabs(v) < 9e15)
      i64(std::int64_t(v));
    else
      i64(std::llround(v * 1e6) ^ 0x5A5A5A5A5A5A5A5Aull);
  }
  void text8(const char* aText, std::size_t n) {
    unit(kText);
    const auto* p = reinterpret_cast<const std::uint8_t*>(aText);
    for (std::size_t i = 0; i < n;) {
      const std::uint32_t b = p[i];
      if (b < 0x80) {
        unit(b);
        ++i;
      } else if (b >= 0xE0 && b < 0xF0 && i + 2 < n) {
        unit(((b & 0x0F) << 12) | (std::uint32_t(p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F));
        i += 3;
      } else if (b >= 0xC0 && b < 0xE0 && i + 1 < n) {
        unit(((b & 0x1F) << 6) | (p[i + 1] & 0x3F));
        i += 2;
      } else if (b >= 0xF0 && i + 3 < n) {
        unit(((b & 0x07) << 18) | (std::uint32_t(p[i + 1] & 0x3F) << 12) | (std::uint32_t(p[i + 2] & 0x3F) << 6) |
             (p[i + 3] & 0x3F));
        i += 4;
      } else {  // not UTF-8: the byte itself
        unit(b);
        ++i;
      }
    }
  }
  void text16(const char16_t* p, std::size_t n) {
    unit(kText);
    for (std::size_t i = 0; i < n; ++i) {
      std::uint32_t c = p[i];
      if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && p[i + 1] >= 0xDC00 && p[i + 1] < 0xE000)
        c = 0x10000 + ((c - 0xD800) << 10) + (p[++i] - 0xDC00);
      unit(c);
    }
  }
  void blob(const void* p, std::size_t n) {
    unit(kBlob);
    unit(std::uint32_t(n));
    const auto* b = static_cast<const std::uint8_t*>(p);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
      std::uint32_t w;
      std::memcpy(&w, b + i, 4);
      unit(w);
    }
    for (; i < n; ++i) unit(b[i]);
  }
};

struct Digest {
  std::uint64_t value = 0;
  std::int64_t rows = 0;
  int columns = -1;
  void Add(Compare aCompare, std::uint64_t aRow) {
    ++rows;
    if (aCompare == Compare::ordered) value = mix(value ^ aRow);
    if (aCompare == Compare::unordered) value += mix(aRow);
  }
  bool operator==(const Digest&) const = default;
};

// One row's cells as text, for reports of a difference.
using RowTexts = std::vector<std::string>;

std::string numberText(double v) {
  char b[64];
  std::snprintf(b, sizeof b, "%.10g", v);
  return b;
}

// The cells of a result as one side read them, each in that side's own
// form. Reading is the side's work and is timed; the digest is the
// benchmark's and is made after the side's time stopped.
struct ReadRows {
  enum Kind : std::uint8_t { isNull, isNumber, isText16, isText8, isBlob };
  bool keep = true;  // off: each cell is read and dropped (the memory runs)
  int columns = -1;  // -1: no result set (a change: rows are rows affected)
  std::int64_t rows = 0;
  std::vector<Kind> kinds;
  std::vector<double> numbers;
  std::vector<UnicodeString> texts16;
  std::string bytes8;              // texts in UTF-8, and blobs
  std::vector<std::size_t> ends8;  // where each of them ends in bytes8
  // Empties it for the next result, keeping its memory: memory taken
  // afresh would charge the side the system's cost of providing it.
  void Clear() {
    columns = -1;
    rows = 0;
    kinds.clear();
    numbers.clear();
    texts16.clear();
    bytes8.clear();
    ends8.clear();
  }
  void Null() {
    if (keep) kinds.push_back(isNull);
  }
  void Number(double v) {
    if (!keep) return;
    kinds.push_back(isNumber);
    numbers.push_back(v);
  }
  void Text16(UnicodeString&& aText) {
    if (!keep) return;
    kinds.push_back(isText16);
    texts16.push_back(std::move(aText));
  }
  void Bytes(Kind aKind, const void* aBytes, std::size_t aCount) {
    if (!keep) return;
    kinds.push_back(aKind);
    bytes8.append(static_cast<const char*>(aBytes), aCount);
    ends8.push_back(bytes8.size());
  }
};

// The digest of what a side read (and each row's cells as text when asked).
Digest digestOf(const ReadRows& aRead, Compare aCompare, std::vector<RowTexts>* aTexts) {
  Digest d;
  d.columns = aRead.columns;
  if (aRead.columns < 0) {
    d.rows = aRead.rows;
    return d;
  }
  std::size_t cell = 0, number = 0, text16 = 0, bytes = 0, from = 0;
  for (std::int64_t r = 0; r < aRead.rows; ++r) {
    Hasher h;
    RowTexts texts;
    for (int c = 0; c < aRead.columns; ++c) {
      switch (aRead.kinds[cell++]) {
        case ReadRows::isNull:
          h.null();
          if (aTexts) texts.push_back("NULL");
          break;
        case ReadRows::isNumber: {
          const double v = aRead.numbers[number++];
          h.number(v);
          if (aTexts) texts.push_back(numberText(v));
          break;
        }
        case ReadRows::isText16: {
          const UnicodeString& t = aRead.texts16[text16++];
          h.text16(t.data(), t.size());
          if (aTexts) texts.push_back(utf8(t));
          break;
        }
        case ReadRows::isText8:
        case ReadRows::isBlob: {
          const std::size_t to = aRead.ends8[bytes++];
          const char* p = aRead.bytes8.data() + from;
          if (aRead.kinds[cell - 1] == ReadRows::isText8) {
            h.text8(p, to - from);
            if (aTexts) texts.emplace_back(p, to - from);
          } else {
            h.blob(p, to - from);
            if (aTexts) texts.push_back("blob:" + std::to_string(to - from));
          }
          from = to;
          break;
        }
      }
    }
    d.Add(aCompare, h.h);
    if (aTexts) aTexts->push_back(std::move(texts));
  }
  return d;
}

// The digest must tell rows apart as each side delivers them: the same
// row from UTF-16 and from UTF-8 digests alike, and any one change differs.
// Checked at every start; a failure stops the run.
struct CheckCell {
  enum Kind { isNull, isNumber, isText, isBlob } kind;
  double value = 0;
  std::u16string text = {};
};
using CheckRow = std::vector<CheckCell>;

// The rows as one side reads them: ours in UTF-16, SQLite's in UTF-8.
ReadRows checkRead(const std::vector<CheckRow>& aRows, bool aFromUtf8) {
  ReadRows read;
  read.columns = int(aRows.front().size());
  for (const CheckRow& row : aRows) {
    ++read.rows;
    for (const CheckCell& c : row) {
      const std::string bytes = platform::toUtf8(c.text);
      switch (c.kind) {
        case CheckCell::isNull: read.Null(); break;
        case CheckCell::isNumber: read.Number(c.value); break;
        case CheckCell::isText:
          if (aFromUtf8)
            read.Bytes(ReadRows::isText8, bytes.data(), bytes.size());
          else
            read.Text16(UnicodeString(c.text));
          break;
        case CheckCell::isBlob: read.Bytes(ReadRows::isBlob, bytes.data(), bytes.size()); break;
      }
    }
  }
  return read;
}

Digest checkDigest(const std::vector<CheckRow>& aRows, bool aFromUtf8, Compare aCompare = Compare::ordered) {
  return digestOf(checkRead(aRows, aFromUtf8), aCompare, nullptr);
}

void checkDigestTellsRowsApart() {
  const CheckRow base = {{CheckCell::isNumber, 42},
                         {CheckCell::isText, 0, u"ア　データベースの正規化\r\nabc"},
                         {CheckCell::isNull},
                         {CheckCell::isNumber, 0.625},
                         {CheckCell::isText, 0, u"𠮷野家 é"},
                         {CheckCell::isBlob, 0, u"BM\x01\x02\x03\x04\x05"},
                         {CheckCell::isText, 0, u""}};
  const auto changed = [&](std::size_t aCell, auto aChange) {
    CheckRow r = base;
    aChange(r[aCell]);
    return r;
  };
  const struct {
    const char* what;
    CheckRow row;
  } cases[] = {
      {"an integer one more", changed(0, [](CheckCell& c) { c.value += 1; })},
      {"an integer as NULL", changed(0, [](CheckCell& c) { c.kind = CheckCell::isNull; })},
      {"a fraction a millionth more", changed(3, [](CheckCell& c) { c.value += 1e-6; })},
      {"one Japanese character", changed(1, [](CheckCell& c) { c.text[5] = u'デ'; })},
      {"the last character dropped", changed(1, [](CheckCell& c) { c.text.pop_back(); })},
      {"a character outside the BMP", changed(4, [](CheckCell& c) { c.text[1] = u'\xDFB8'; })},
      {"an accent", changed(4, [](CheckCell& c) { c.text.back() = u'e'; })},
      {"a trailing space", changed(1, [](CheckCell& c) { c.text += u" "; })},
      {"an empty text as NULL", changed(6, [](CheckCell& c) { c.kind = CheckCell::isNull; })},
      {"an empty text with one space", changed(6, [](CheckCell& c) { c.text = u" "; })},
      {"a byte of a blob", changed(5, [](CheckCell& c) { c.text[4] = u'\x07'; })},
      {"a blob one byte longer", changed(5, [](CheckCell& c) { c.text += u'\x00'; })},
      {"a text as a blob", changed(1, [](CheckCell& c) { c.kind = CheckCell::isBlob; })},
      {"a character moved to the next cell",
       [&] {
         CheckRow r = base;
         r[6].text = r[4].text.substr(r[4].text.size() - 1);
         r[4].text.pop_back();
         return r;
       }()},
  };
  const Digest ours = checkDigest({base}, false), theirs = checkDigest({base}, true);
  check(ours == theirs, "digest self-check: a row from UTF-16 and from UTF-8 digest alike");
  for (const auto& c : cases) {
    check(checkDigest({c.row}, false) == checkDigest({c.row}, true),
          std::string("digest self-check: both forms alike with ") + c.what);
    check(!(checkDigest({c.row}, false) == ours), std::string("digest self-check: the digest misses ") + c.what);
    check(!(checkDigest({base, base}, false) == checkDigest({base, c.row}, true)),
          std::string("digest self-check: the second row's digest misses ") + c.what);
  }
  const CheckRow& other = cases[0].row;
  check(!(checkDigest({base, other}, false) == checkDigest({other, base}, true)),
        "digest self-check: ordered rows in another order differ");
  check(checkDigest({base, other}, false, Compare::unordered) == checkDigest({other, base}, true, Compare::unordered),
        "digest self-check: unordered rows in another order agree");
  check(!(checkDigest({base, other}, false, Compare::unordered) ==
          checkDigest({base, base}, true, Compare::unordered)),
        "digest self-check: unordered rows with one changed differ");
}

// ---- our side: the program's components

std::string gCollect;  // "ROAD:SIDE" for callgrind
// No client deadline (the program's is 10 s a call): under a profiler, and
// to measure texts that take longer.
bool gNoDeadline = false;
// Leaves both banks in place, for a run of the same texts from outside.
bool gKeep = false;
// Each side's cache, MB (the program itself leaves its engine its own
// sizing, which holds the whole bank).
int gCacheMb = 10;
// Only the texts whose name holds this (for profiles of one text), and
// not those whose name holds one of the skipped words ("a|b" on the command
// line).
std::string gTextFilter;
std::string gSkipArgument;
std::vector<std::string> gSkipText;

enum QueryId { qQuestSelect, qMenuCount, qPointSelect, qQuestCRate, qMcatCRate, qExamCRate, qAnsDateCRate,
               qDateStudyTime, qHanteiRecord, qAnsDateRecord, qInsertAnswer, qShowPrepared, qQueryCount };

const char16_t* const kInsertAnswerText =
    u"INSERT INTO \"qbnk:qzrecord\" (exam_name,number,category,category_number,category_main,keyword,ans,hantei,"
    u"date_time,id,mis,study_date,ans_time) VALUES (:exam_name,:number,:category,:category_number,:category_main,"
    u":keyword,:ans,:hantei,:date_time,:id,:mis,:study_date,:ans_time)";

struct OurSide {
  TnxOwned<TnxseAllEngines> engines;
  TnxOwned<TnxSqlEngine> sqlEngine;
  TnxOwned<TnxServerEngine> serverEngine;
  TnxOwned<TnxSession> session;
  TnxOwned<TnxDatabase> database;
  TnxOwned<TnxQuery> queries[qQueryCount];

  explicit OurSide(const std::string& aFolder) {
    // As the window makes them (FormTessarine.cpp), with the bench's cache.
    engines = TnxOwned<TnxseAllEngines>(platform::create<TnxseAllEngines>(nullptr));
    sqlEngine = TnxOwned<TnxSqlEngine>(platform::create<TnxSqlEngine>(nullptr));
    sqlEngine->SetStmtLogging(false);
    sqlEngine->SetStmtLogTableName(u"QueryLog");
    sqlEngine->SetUseFieldCache(false);
    sqlEngine->SetActiveDesigntime(true);
    serverEngine = TnxOwned<TnxServerEngine>(platform::create<TnxServerEngine>(nullptr));
    serverEngine->SetSqlEngine(sqlEngine.get());
    serverEngine->SetTableExtension(kTessTableExtension);
    serverEngine->SetMaxRAM(gCacheMb);
    serverEngine->SetActive(true);
    if (sqlEngine->State() != nxsStarted) sqlEngine->SetActive(true);
    session = TnxOwned<TnxSession>(platform::create<TnxSession>(nullptr));
    session->SetServerEngine(serverEngine.get());
    session->SetPassword(kTessPassword);
    if (gNoDeadline) session->SetTimeout(0);
    database = TnxOwned<TnxDatabase>(platform::create<TnxDatabase>(nullptr));
    database->SetSession(session.get());
    database->SetAliasPath(u16(aFolder));
    const auto query = [this](QueryId aId, std::initializer_list<const char16_t*> aLines) {
      queries[aId] = TnxOwned<TnxQuery>(platform::create<TnxQuery>(nullptr));
      queries[aId]->SetDatabase(database.get());
      platform::TStringList lines;
      for (const char16_t* line : aLines) lines.add(line);
      queries[aId]->SetSQL(lines);
    };
    query(qQuestSelect, {kQuestSelectStored});
    query(qMenuCount, {kQuestSelectStored});
    queries[qMenuCount]->SetRequestLive(true);
    query(qPointSelect, {kPointSelectStored});
    query(qQuestCRate, {kQuestCRateStartup, u""});
    query(qMcatCRate, {kMcatCRateStored});
    query(qExamCRate, {kExamCRateText});
    query(qAnsDateCRate, {kAnsDateCRateStored});
    query(qDateStudyTime, {kDateStudyTimeText});
    query(qHanteiRecord, {kHanteiRecordText});
    query(qAnsDateRecord, {kAnsDateRecordText});
    query(qInsertAnswer, {kInsertAnswerText});
    query(qShowPrepared, {kShowOneText});
  }
  ~OurSide() {
    for (auto& q : queries) q.reset();
    database.reset();
    session.reset();
    serverEngine.reset();
    sqlEngine.reset();
    engines.reset();
  }
  OurSide(const OurSide&) = delete;
  OurSide& operator=(const OurSide&) = delete;
};

void fillOurs(OurSide& aSide, const BankData& aData) {
  aSide.database->Open();
  TnxOwned<TnxDataDictionary> dict = tessBankDictionary();
  aSide.database->CreateTable(false, kTessBankTable, u"", dict.get());
  const auto open = [&](const char16_t* aName) {
    TnxOwned<TnxTable> t(platform::create<TnxTable>(nullptr));
    t->SetDatabase(aSide.database.get());
    t->SetTableName(aName);
    t->Open();
    return t;
  };
  {
    TnxOwned<TnxTable> bank = open(kTessBankTable);
    aSide.database->StartTransaction();
    for (const QuestionRow& q : aData.questions) {
      bank->Append();
      bank->FieldByName(u"ID")->SetAsInteger(q.id);
      bank->FieldByName(u"EXAM_NAME")->SetAsString(q.exam);
      bank->FieldByName(u"NUMBER")->SetAsInteger(q.number);
      bank->FieldByName(u"CATEGORY")->SetAsString(q.category->name);
      bank->FieldByName(u"category_main")->SetAsString(q.category->major);
      bank->FieldByName(u"category_number")->SetAsInteger(q.category->number);
      bank->FieldByName(u"KEYWORD")->SetAsString(q.keyword);
      bank->FieldByName(u"QUEST_STATE")->SetAsString(q.questState);
      if (!q.questFig.empty()) bank->FieldByName(u"QUEST_FIG")->SetAsBytes(q.questFig);
      bank->FieldByName(u"ANSWER")->SetAsString(q.answer);
      bank->FieldByName(u"CORRECT")->SetAsString(q.correct);
      bank->FieldByName(u"EXPLAIN_STATE")->SetAsString(q.explainState);
      if (!q.explainFig.empty()) bank->FieldByName(u"EXPLAIN_FIG")->SetAsBytes(q.explainFig);
      bank->FieldByName(u"POINT")->SetAsString(q.point);
      if (q.answered) {
        bank->FieldByName(u"HANTEI")->SetAsString(q.lastWrong ? kTessWrongMark : kTessCorrectMark);
        bank->FieldByName(u"study_date")->SetAsDateTime(q.studyDate);
      }
      if (!q.ckmark.empty()) bank->FieldByName(u"CKMARK")->SetAsString(q.ckmark);
      bank->Post();
    }
    aSide.database->Commit();
  }
  {
    TnxOwned<TnxTable> records = open(kTessRecordTable);
    for (int i = 0; i < aData.answers; ++i) {
      if (i % 20000 == 0) aSide.database->StartTransaction();
      const AnswerRow a = aData.Answer(i);
      const QuestionRow& q = aData.questions[std::size_t(a.id - 1)];
      records->Append();
      records->FieldByName(u"exam_name")->SetAsString(q.exam);
      records->FieldByName(u"number")->SetAsInteger(q.number);
      records->FieldByName(u"category")->SetAsString(q.category->name);
      records->FieldByName(u"category_number")->SetAsInteger(q.category->number);
      records->FieldByName(u"category_main")->SetAsString(q.category->major);
      records->FieldByName(u"keyword")->SetAsString(q.keyword);
      records->FieldByName(u"ans")->SetAsString(a.ans);
      records->FieldByName(u"hantei")->SetAsString(a.mis ? kTessWrongMark : kTessCorrectMark);
      records->FieldByName(u"date_time")->SetAsDateTime(a.dateTime);
      records->FieldByName(u"id")->SetAsInteger(a.id);
      records->FieldByName(u"mis")->SetAsInteger(a.mis);
      records->FieldByName(u"study_date")->SetAsDateTime(a.studyDate);
      records->FieldByName(u"ans_time")->SetAsDateTime(a.ansTime);
      records->Post();
      if (i % 20000 == 19999 || i + 1 == aData.answers) aSide.database->Commit();
    }
  }
  {
    TnxOwned<TnxTable> log = open(kTessRunLogTable);
    aSide.database->StartTransaction();
    for (const RunRow& r : aData.runs) {
      log->Append();
      log->FieldByName(u"start_date_time")->SetAsDateTime(r.start);
      if (r.end != 0) {
        log->FieldByName(u"end_date_time")->SetAsDateTime(r.end);
        log->FieldByName(u"study_time")->SetAsDateTime(r.end - r.start);
        log->FieldByName(u"study_date")->SetAsDateTime(std::trunc(r.end));
        log->FieldByName(u"study_sec")->SetAsInteger(r.studySec);
      }
      log->Post();
    }
    aSide.database->Commit();
  }
}

// Every cell of every row, as the program's grids read them.
void ourRows(platform::TDataSet& aSet, ReadRows& aRead) {
  aRead.columns = aSet.FieldCount();
  for (aSet.First(); !aSet.Eof(); aSet.Next()) {
    ++aRead.rows;
    for (int i = 0; i < aRead.columns; ++i) {
      platform::TField* f = aSet.Fields()[i];
      if (f->IsNull()) {
        aRead.Null();
        continue;
      }
      switch (f->DataType()) {
        case platform::ftSmallint: case platform::ftInteger: case platform::ftWord: case platform::ftLargeint:
        case platform::ftAutoInc: case platform::ftLongWord: case platform::ftShortint: case platform::ftByte:
          aRead.Number(double(f->AsLargeInt()));
          break;
        case platform::ftFloat: case platform::ftCurrency: case platform::ftBCD: case platform::ftFMTBcd:
        case platform::ftExtended: case platform::ftSingle: case platform::ftDate: case platform::ftTime:
        case platform::ftDateTime: case platform::ftTimeStamp:
          aRead.Number(f->AsFloat());
          break;
        case platform::ftBlob: case platform::ftGraphic: case platform::ftBytes: case platform::ftVarBytes: {
          const std::vector<std::uint8_t> b = f->AsBytes();
          aRead.Bytes(ReadRows::isBlob, b.data(), b.size());
          break;
        }
        default:
          aRead.Text16(f->AsString());
          break;
      }
    }
  }
}

// ---- SQLite's side

struct SqliteSide {
  sqlite3* db = nullptr;
  sqlite3_stmt* showPrepared = nullptr;
  explicit SqliteSide(const std::string& aFile) {
    check(sqlite3_open(aFile.c_str(), &db) == SQLITE_OK, "sqlite open");
    Exec("PRAGMA cache_size=-" + std::to_string(gCacheMb * 1024));
    Exec("PRAGMA journal_mode=DELETE");
    Exec("PRAGMA synchronous=FULL");
  }
  ~SqliteSide() {
    sqlite3_finalize(showPrepared);
    sqlite3_close(db);
  }
  SqliteSide(const SqliteSide&) = delete;
  SqliteSide& operator=(const SqliteSide&) = delete;
  void Exec(const std::string& aText) const {
    char* error = nullptr;
    if (sqlite3_exec(db, aText.c_str(), nullptr, nullptr, &error) != SQLITE_OK)
      check(false, "sqlite: " + aText + ": " + (error ? error : ""));
  }
  sqlite3_stmt* Prepare(const std::string& aText) const {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, aText.c_str(), -1, &s, nullptr) != SQLITE_OK)
      check(false, "sqlite prepare: " + aText + ": " + sqlite3_errmsg(db));
    return s;
  }
};

void replaceAll(std::string& s, const std::string& aFrom, const std::string& aTo) {
  for (std::size_t at = s.find(aFrom); at != std::string::npos; at = s.find(aFrom, at + aTo.size()))
    s.replace(at, aFrom.size(), aTo);
}

// Our text as SQLite reads it (see the header).
std::string sqliteText(const std::u16string& aText, double aToday) {
  std::string s = utf8(aText);
  replaceAll(s, "\"qbnk:qzrecord\"", "qzrecord");
  replaceAll(s, "\"qbnk:gcount\"", "gcount");
  replaceAll(s, "rand()", "random()");
  replaceAll(s, "current_date", std::to_string(std::int64_t(aToday)));
  const std::size_t top = s.find("top ");
  if (top != std::string::npos) {
    const std::size_t end = s.find(' ', top + 4);
    const std::string n = s.substr(top + 4, end - top - 4);
    s.erase(top, end + 1 - top);
    s += " LIMIT " + n;
  }
  return s;
}

void createSqlite(const SqliteSide& aSide) {
  aSide.Exec(
      "CREATE TABLE qbnk(ID INTEGER, EXAM_NAME TEXT, NUMBER INTEGER, CATEGORY TEXT, category_main TEXT, "
      "category_number INTEGER, KEYWORD TEXT, QUEST_STATE TEXT, QUEST_FIG BLOB, ANSWER TEXT, CORRECT TEXT, "
      "EXPLAIN_STATE TEXT, EXPLAIN_FIG BLOB, POINT TEXT, HANTEI TEXT, CKMARK TEXT, study_date REAL);"
      "CREATE UNIQUE INDEX qid ON qbnk(ID);"
      "CREATE TABLE qzrecord(exam_name TEXT, number INTEGER, category TEXT, category_number INTEGER, "
      "category_main TEXT, keyword TEXT, ans TEXT, hantei TEXT, date_time REAL, id INTEGER, mis REAL, "
      "study_date REAL, ans_time REAL);"
      "CREATE INDEX rid ON qzrecord(id); CREATE INDEX rstudy ON qzrecord(study_date);"
      "CREATE INDEX rdate ON qzrecord(date_time);"
      "CREATE TABLE gcount(start_date_time REAL, end_date_time REAL, study_time REAL, study_date REAL, "
      "study_sec REAL)");
}

void bindText(sqlite3_stmt* aStatement, int aAt, const std::u16string& aText) {
  const std::string s = utf8(aText);
  sqlite3_bind_text(aStatement, aAt, s.c_str(), int(s.size()), SQLITE_TRANSIENT);
}

void fillSqlite(const SqliteSide& aSide, const BankData& aData) {
  createSqlite(aSide);
  aSide.Exec("BEGIN");
  sqlite3_stmt* s = aSide.Prepare(
      "INSERT INTO qbnk VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17)");
  for (const QuestionRow& q : aData.questions) {
    sqlite3_bind_int(s, 1, q.id);
    bindText(s, 2, q.exam);
    sqlite3_bind_int(s, 3, q.number);
    bindText(s, 4, q.category->name);
    bindText(s, 5, q.category->major);
    sqlite3_bind_int(s, 6, q.category->number);
    bindText(s, 7, q.keyword);
    bindText(s, 8, q.questState);
    if (q.questFig.empty())
      sqlite3_bind_null(s, 9);
    else
      sqlite3_bind_blob(s, 9, q.questFig.data(), int(q.questFig.size()), SQLITE_TRANSIENT);
    bindText(s, 10, q.answer);
    bindText(s, 11, q.correct);
    bindText(s, 12, q.explainState);
    if (q.explainFig.empty())
      sqlite3_bind_null(s, 13);
    else
      sqlite3_bind_blob(s, 13, q.explainFig.data(), int(q.explainFig.size()), SQLITE_TRANSIENT);
    bindText(s, 14, q.point);
    if (q.answered) {
      bindText(s, 15, q.lastWrong ? kTessWrongMark : kTessCorrectMark);
      sqlite3_bind_double(s, 17, q.studyDate);
    } else {
      sqlite3_bind_null(s, 15);
      sqlite3_bind_null(s, 17);
    }
    if (q.ckmark.empty())
      sqlite3_bind_null(s, 16);
    else
      bindText(s, 16, q.ckmark);
    check(sqlite3_step(s) == SQLITE_DONE, "sqlite insert question");
    sqlite3_reset(s);
  }
  sqlite3_finalize(s);
  s = aSide.Prepare("INSERT INTO qzrecord VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13)");
  for (int i = 0; i < aData.answers; ++i) {
    const AnswerRow a = aData.Answer(i);
    const QuestionRow& q = aData.questions[std::size_t(a.id - 1)];
    bindText(s, 1, q.exam);
    sqlite3_bind_int(s, 2, q.number);
    bindText(s, 3, q.category->name);
    sqlite3_bind_int(s, 4, q.category->number);
    bindText(s, 5, q.category->major);
    bindText(s, 6, q.keyword);
    bindText(s, 7, a.ans);
    bindText(s, 8, a.mis ? kTessWrongMark : kTessCorrectMark);
    sqlite3_bind_double(s, 9, a.dateTime);
    sqlite3_bind_int(s, 10, a.id);
    sqlite3_bind_double(s, 11, a.mis);
    sqlite3_bind_double(s, 12, a.studyDate);
    sqlite3_bind_double(s, 13, a.ansTime);
    check(sqlite3_step(s) == SQLITE_DONE, "sqlite insert answer");
    sqlite3_reset(s);
  }
  sqlite3_finalize(s);
  s = aSide.Prepare("INSERT INTO gcount VALUES (?1,?2,?3,?4,?5)");
  for (const RunRow& r : aData.runs) {
    sqlite3_bind_double(s, 1, r.start);
    if (r.end != 0) {
      sqlite3_bind_double(s, 2, r.end);
      sqlite3_bind_double(s, 3, r.end - r.start);
      sqlite3_bind_double(s, 4, std::trunc(r.end));
      sqlite3_bind_double(s, 5, r.studySec);
    } else {
      for (int k = 2; k <= 5; ++k) sqlite3_bind_null(s, k);
    }
    check(sqlite3_step(s) == SQLITE_DONE, "sqlite insert run");
    sqlite3_reset(s);
  }
  sqlite3_finalize(s);
  aSide.Exec("COMMIT");
}

void sqliteRows(sqlite3_stmt* aStatement, ReadRows& aRead) {
  aRead.columns = sqlite3_column_count(aStatement);
  int rc = 0;
  while ((rc = sqlite3_step(aStatement)) == SQLITE_ROW) {
    ++aRead.rows;
    for (int i = 0; i < aRead.columns; ++i) {
      switch (sqlite3_column_type(aStatement, i)) {
        case SQLITE_NULL:
          aRead.Null();
          break;
        case SQLITE_INTEGER:
          aRead.Number(double(sqlite3_column_int64(aStatement, i)));
          break;
        case SQLITE_FLOAT:
          aRead.Number(sqlite3_column_double(aStatement, i));
          break;
        case SQLITE_BLOB: {
          const void* p = sqlite3_column_blob(aStatement, i);
          aRead.Bytes(ReadRows::isBlob, p, std::size_t(sqlite3_column_bytes(aStatement, i)));
          break;
        }
        default: {
          const unsigned char* p = sqlite3_column_text(aStatement, i);
          aRead.Bytes(ReadRows::isText8, p, std::size_t(sqlite3_column_bytes(aStatement, i)));
          break;
        }
      }
    }
  }
  check(rc == SQLITE_DONE, std::string("sqlite step: ") + sqlite3_errmsg(sqlite3_db_handle(aStatement)));
}

// ---- the texts and roads

enum class StepKind { open, showPrepared, showText, answer };

struct Step {
  std::string name;  // for reports
  StepKind kind = StepKind::open;
  QueryId query = qQuestSelect;
  std::vector<UnicodeString> lines;  // what the program puts into the query
  Compare compare = Compare::unordered;
  int id = 0;  // show-one
  std::string sqlite;  // the joined lines as SQLite reads them
  std::string Key() const {
    std::string k = std::to_string(int(kind));
    k += '|';
    k += std::to_string(id);
    for (const UnicodeString& line : lines) {
      k += '|';
      k += utf8(line);
    }
    return k;
  }
};

struct Road {
  std::string name;
  std::vector<Step> steps;
  // Run on each side before its timed steps, untimed; their results stay
  // open where the program keeps them.
  std::vector<Step> setup = {};
  // Each side's turn starts on its bank opened afresh (untimed).
  bool fresh = false;
};

Compare compareOf(const UnicodeString& aText) {
  std::string s = utf8(aText);
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (s.find("rand()") != std::string::npos) return Compare::count;
  return s.find("order by") != std::string::npos ? Compare::ordered : Compare::unordered;
}

Step openStep(const std::string& aName, QueryId aQuery, std::vector<UnicodeString> aLines) {
  Step s;
  s.name = aName;
  s.query = aQuery;
  UnicodeString all;
  for (const UnicodeString& line : aLines) all += line + u"\r\n";
  s.compare = compareOf(all);
  s.lines = std::move(aLines);
  return s;
}

std::vector<Step> countSteps() {
  std::vector<Step> steps;
  const char* const kinds[] = {"questions", "answered", "correct"};
  for (CountKind kind : {ckQuestions, ckAnswered, ckCorrect})
    for (int row = 0; row <= TForm1::kCategoryCount; ++row)
      steps.push_back(openStep(std::string("count ") + kinds[kind] + " " + std::to_string(row + 1), qMenuCount,
                               CountLines(kind, row)));
  return steps;
}

constexpr const char* kFreshPrefix = "fresh bank, ";

std::vector<Road> makeRoads() {
  const std::vector<Step> counts = countSteps();
  const Step questList = openStep("list: questions", qQuestSelect, {kQuestSelectStored});
  const Step pointList = openStep("list: points", qPointSelect, {kPointSelectStored});
  const std::vector<Step> startRates = {
      openStep("rate: per question", qQuestCRate, {kQuestCRateStartup}),
      openStep("rate: per middle category", qMcatCRate, {kMcatCRateStartup}),
      openStep("rate: per exam", qExamCRate, {kExamCRateText}),
      openStep("rate: per answer date", qAnsDateCRate, {kAnsDateCRateText}),
      openStep("rate: study minutes", qDateStudyTime, {kDateStudyTimeText})};
  const std::vector<Step> answerRates = {
      openStep("rate: per question, after an answer", qQuestCRate, {kQuestCRateAfterAnswer}),
      openStep("rate: per middle category, after an answer", qMcatCRate, {kMcatCRateAfterAnswer}),
      openStep("rate: per exam", qExamCRate, {kExamCRateText}),
      openStep("rate: per answer date", qAnsDateCRate, {kAnsDateCRateText})};
  Step answer;
  answer.name = "answer: two updates and the record, one transaction";
  answer.kind = StepKind::answer;
  answer.compare = Compare::count;

  std::vector<Road> roads;
  // The program runs these right after opening its bank: each side's cache
  // starts empty, and a side that holds its cache's memory no longer pays
  // for taking it (SQLite's 10 MB of pages: about twice its CPU for the
  // rate texts at 100,000 answers).
  Road startup{"start-up SQL", {questList, pointList}};
  startup.fresh = true;
  startup.steps.insert(startup.steps.end(), counts.begin(), counts.end());
  startup.steps.insert(startup.steps.end(), startRates.begin(), startRates.end());
  // Named apart: a text's figures on a fresh bank are not pooled with its
  // runs on a warm one.
  for (Step& s : startup.steps) s.name = kFreshPrefix + s.name;
  roads.push_back(startup);

  Road answering{"one answer", {answer}};
  answering.steps.insert(answering.steps.end(), answerRates.begin(), answerRates.end());
  answering.steps.insert(answering.steps.end(), counts.begin(), counts.end());
  roads.push_back(answering);

  Road prepared{"show-one, prepared", {}};
  Road sent{"show-one, as text", {}};
  for (int i = 0; i < kShowOneIds; ++i) {
    Step s;
    s.id = 1 + (i * 97) % kQuestions;
    s.compare = Compare::ordered;
    s.kind = StepKind::showPrepared;
    s.name = "show-one prepared, id " + std::to_string(s.id);
    prepared.steps.push_back(s);
    s.kind = StepKind::showText;
    s.lines = {kShowOneText};
    s.name = "show-one as text, id " + std::to_string(s.id);
    sent.steps.push_back(s);
  }
  roads.push_back(prepared);
  roads.push_back(sent);

  roads.push_back({"the 72 counts", counts});

  Road rates{"rate texts", startRates};
  rates.steps.push_back(answerRates[0]);
  rates.steps.push_back(answerRates[1]);
  roads.push_back(rates);

  // The rate texts again while the program holds its rate results open,
  // each run in the list's query so that the rate queries stay open.
  Road beside{"rates beside open", {}, startRates};
  for (Step s : startRates) {
    s.name = "beside open rates: " + s.name;
    s.query = qQuestSelect;
    beside.steps.push_back(s);
  }
  roads.push_back(beside);

  Road selectors{"selectors", {}};
  const auto select = [&](const std::string& aName, const UnicodeString& aText) {
    selectors.steps.push_back(openStep("select: " + aName, qQuestSelect, {aText}));
  };
  const char* const status[] = {"unanswered", "wrong", "checked", "all"};
  const struct {
    SelectPanel panel;
    const char* name;
    const char16_t* value;
  } valued[] = {{spAll, "panel 1", u""},
                {spExam, "panel 2", kTessExams[3]},
                {spMiddle, "panel 3", kTessCategories[8].name},
                {spMajor, "panel 4", kTessMajorCategories[2]},
                {spText, "panel 7", u"データ"}};
  for (const auto& v : valued)
    for (int item = 0; item < 4; ++item)
      select(std::string(v.name) + " " + status[item], StatusStatement(v.panel, item, v.value));
  for (int item = 0; item < 6; ++item) select("panel 5 day band " + std::to_string(item + 1), MistakeStatement(item));
  for (int item = 0; item < 6; ++item) select("panel 6 rate band " + std::to_string(item + 1), RateStatement(item));
  for (int correct = 0; correct < 2; ++correct)
    for (int item = 0; item < 8; ++item)
      select(std::string("panel 8 ") + (correct ? "correct " : "wrong ") + std::to_string(item + 1),
             CountStatement(correct == 1, item));
  for (int set = 0; set < 3; ++set) select("panel 9 random set " + std::to_string(set + 1), RandomStatement(set, 0));
  roads.push_back(selectors);

  Road points{"point lists", {}};
  for (int item = 0; item < 4; ++item)
    points.steps.push_back(
        openStep(std::string("points: all, ") + status[item], qPointSelect, {PointAllStatement(item)}));
  for (int item = 0; item < 4; ++item)
    points.steps.push_back(openStep(std::string("points: one category, ") + status[item], qPointSelect,
                                    {PointCategoryStatement(item, kTessCategories[10].name)}));
  roads.push_back(points);

  Road all{"all texts", {}};
  std::set<std::string> seen;
  for (const Road& r : roads)
    for (const Step& s : r.steps) {
      // One show-one of each form stands for its road's twenty.
      if ((s.kind == StepKind::showPrepared || s.kind == StepKind::showText) && s.id != 1) continue;
      if (!seen.insert(s.Key()).second) continue;
      all.steps.push_back(s);
      if (r.fresh) all.steps.back().name.erase(0, std::strlen(kFreshPrefix));
    }
  roads.push_back(all);
  return roads;
}

// ---- running a step on each side

struct Sides {
  OurSide* ours;
  SqliteSide* sqlite;
  const BankData* data;
  int oursAnswers = 0, sqliteAnswers = 0;  // answers given so far by each side
  // Closes one side's bank and opens it again (its cache empty), as a start
  // of the program finds it.
  std::function<void(bool aOurs)> reopen = {};
  ReadRows oursRead = {}, theirRead = {};  // each side's, used again
};

// The answer number n of a run: question, choice and judgement.
struct GivenAnswer {
  const QuestionRow* question;
  std::u16string ans;
  int mis;
};
GivenAnswer givenAnswer(const BankData& aData, int aNumber) {
  const QuestionRow& q = aData.questions[std::size_t((aNumber * 389) % kQuestions)];
  const int mis = aNumber % 3 == 0 ? 1 : 0;
  return {&q, mis ? std::u16string(kTessChoices[std::size_t((q.id + 1) % 4)]) : q.correct, mis};
}

void runOurs(Sides& aSides, const Step& aStep, ReadRows& aRead) {
  OurSide& o = *aSides.ours;
  switch (aStep.kind) {
    case StepKind::open: {
      TnxQuery* q = o.queries[aStep.query].get();
      TForm1::ChangeQuery(q, aStep.lines);
      ourRows(*q, aRead);
      return;
    }
    case StepKind::showPrepared: {
      TnxQuery* q = o.queries[qShowPrepared].get();
      q->Close();
      if (!q->Prepared()) q->Prepare();
      q->ParamByName(u"id").SetAsFloat(aStep.id);
      q->Open();
      ourRows(*q, aRead);
      return;
    }
    case StepKind::showText: {
      // As the show-one buttons send it.
      TnxQuery* q = o.queries[qQuestSelect].get();
      q->Close();
      q->SQL().clear();
      q->SQL().add(aStep.lines.front());
      q->ParamByName(u"id").SetAsFloat(aStep.id);
      q->Open();
      ourRows(*q, aRead);
      return;
    }
    case StepKind::answer: {
      const GivenAnswer g = givenAnswer(*aSides.data, aSides.oursAnswers++);
      const QuestionRow& q = *g.question;
      const double id = q.id;
      const double today = aSides.data->today;
      const std::u16string hantei = g.mis ? kTessWrongMark : kTessCorrectMark;
      o.database->StartTransaction();
      try {
        TnxQuery* h = o.queries[qHanteiRecord].get();
        h->ParamByName(u"nowhantei").SetAsString(hantei);
        h->ParamByName(u"nowid").SetAsFloat(id);
        h->ExecSQL();
        TnxQuery* d = o.queries[qAnsDateRecord].get();
        d->ParamByName(u"nowstudy_date").SetAsDate(today);
        d->ParamByName(u"nowid").SetAsFloat(id);
        d->ExecSQL();
        TnxQuery* r = o.queries[qInsertAnswer].get();
        r->ParamByName(u"exam_name").SetAsString(q.exam);
        r->ParamByName(u"number").SetAsInteger(q.number);
        r->ParamByName(u"category").SetAsString(q.category->name);
        r->ParamByName(u"category_number").SetAsInteger(q.category->number);
        r->ParamByName(u"category_main").SetAsString(q.category->major);
        r->ParamByName(u"keyword").SetAsString(q.keyword);
        r->ParamByName(u"ans").SetAsString(g.ans);
        r->ParamByName(u"hantei").SetAsString(hantei);
        r->ParamByName(u"date_time").SetAsDateTime(today + 0.5);
        r->ParamByName(u"id").SetAsInteger(q.id);
        r->ParamByName(u"mis").SetAsInteger(g.mis);
        r->ParamByName(u"study_date").SetAsDateTime(today);
        r->ParamByName(u"ans_time").SetAsDateTime(platform::encodeTime(0, 1, 5, 0));
        r->ExecSQL();
        o.database->Commit();
        aRead.rows = h->RowsAffected() + d->RowsAffected() + r->RowsAffected();
        return;
      } catch (...) {
        o.database->Rollback();
        throw;
      }
    }
  }
}

void runSqlite(Sides& aSides, const Step& aStep, ReadRows& aRead) {
  SqliteSide& s = *aSides.sqlite;
  switch (aStep.kind) {
    case StepKind::open: {
      sqlite3_stmt* q = s.Prepare(aStep.sqlite);
      sqliteRows(q, aRead);
      sqlite3_finalize(q);
      return;
    }
    case StepKind::showPrepared: {
      if (!s.showPrepared) s.showPrepared = s.Prepare(sqliteText(kShowOneText, aSides.data->today));
      sqlite3_reset(s.showPrepared);
      sqlite3_bind_double(s.showPrepared, 1, aStep.id);
      sqliteRows(s.showPrepared, aRead);
      return;
    }
    case StepKind::showText: {
      sqlite3_stmt* q = s.Prepare(aStep.sqlite);
      sqlite3_bind_double(q, sqlite3_bind_parameter_index(q, ":id"), aStep.id);
      sqliteRows(q, aRead);
      sqlite3_finalize(q);
      return;
    }
    case StepKind::answer: {
      const GivenAnswer g = givenAnswer(*aSides.data, aSides.sqliteAnswers++);
      const QuestionRow& q = *g.question;
      const double today = aSides.data->today;
      const std::u16string hantei = g.mis ? kTessWrongMark : kTessCorrectMark;
      const auto exec = [&](const std::u16string& aText, const std::function<void(sqlite3_stmt*)>& aBind) {
        sqlite3_stmt* st = s.Prepare(sqliteText(aText, today));
        aBind(st);
        check(sqlite3_step(st) == SQLITE_DONE, "sqlite change");
        aRead.rows += sqlite3_changes(s.db);
        sqlite3_finalize(st);
      };
      const auto at = [](sqlite3_stmt* aSt, const char* aName) { return sqlite3_bind_parameter_index(aSt, aName); };
      s.Exec("BEGIN");
      struct RollbackUnlessDone {
        const SqliteSide& side;
        bool done = false;
        ~RollbackUnlessDone() {
          if (!done) sqlite3_exec(side.db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
      } guard{s};
      exec(kHanteiRecordText, [&](sqlite3_stmt* st) {
        bindText(st, at(st, ":nowhantei"), hantei);
        sqlite3_bind_double(st, at(st, ":nowid"), q.id);
      });
      exec(kAnsDateRecordText, [&](sqlite3_stmt* st) {
        sqlite3_bind_double(st, at(st, ":nowstudy_date"), today);
        sqlite3_bind_double(st, at(st, ":nowid"), q.id);
      });
      exec(kInsertAnswerText, [&](sqlite3_stmt* st) {
        bindText(st, at(st, ":exam_name"), q.exam);
        sqlite3_bind_int(st, at(st, ":number"), q.number);
        bindText(st, at(st, ":category"), q.category->name);
        sqlite3_bind_int(st, at(st, ":category_number"), q.category->number);
        bindText(st, at(st, ":category_main"), q.category->major);
        bindText(st, at(st, ":keyword"), q.keyword);
        bindText(st, at(st, ":ans"), g.ans);
        bindText(st, at(st, ":hantei"), hantei);
        sqlite3_bind_double(st, at(st, ":date_time"), today + 0.5);
        sqlite3_bind_int(st, at(st, ":id"), q.id);
        sqlite3_bind_double(st, at(st, ":mis"), g.mis);
        sqlite3_bind_double(st, at(st, ":study_date"), today);
        sqlite3_bind_double(st, at(st, ":ans_time"), platform::encodeTime(0, 1, 5, 0));
      });
      s.Exec("COMMIT");
      guard.done = true;
      return;
    }
  }
}

// Prints the rows of a step that differ between the sides (run again,
// untimed).
void reportDifference(Sides& aSides, const Step& aStep, const Digest& aOurs, const Digest& aTheirs) {
  std::fprintf(stderr, "ROWS DIFFER: %s\n  ours %lld rows x %d columns, SQLite %lld rows x %d columns\n",
               aStep.name.c_str(), static_cast<long long>(aOurs.rows), aOurs.columns,
               static_cast<long long>(aTheirs.rows), aTheirs.columns);
  if (aStep.kind == StepKind::answer) return;
  std::vector<RowTexts> ours, theirs;
  ReadRows oursRead, theirRead;
  runOurs(aSides, aStep, oursRead);
  runSqlite(aSides, aStep, theirRead);
  digestOf(oursRead, aStep.compare, &ours);
  digestOf(theirRead, aStep.compare, &theirs);
  if (aStep.compare != Compare::ordered) {
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
  }
  const auto join = [](const RowTexts& aRow) {
    std::string s;
    for (const std::string& c : aRow) {
      std::size_t cut = std::min<std::size_t>(c.size(), 40);
      while (cut < c.size() && cut > 0 && (static_cast<unsigned char>(c[cut]) & 0xC0) == 0x80) --cut;
      s += (s.empty() ? "" : " | ") + c.substr(0, cut);
    }
    return s;
  };
  int shown = 0;
  for (std::size_t i = 0; i < std::max(ours.size(), theirs.size()) && shown < 6; ++i) {
    const std::string a = i < ours.size() ? join(ours[i]) : "(none)";
    const std::string b = i < theirs.size() ? join(theirs[i]) : "(none)";
    if (a == b) continue;
    std::fprintf(stderr, "  row %zu\n    ours:   %s\n    SQLite: %s\n", i + 1, a.c_str(), b.c_str());
    ++shown;
  }
  std::fprintf(stderr, "  text: %s\n", aStep.sqlite.c_str());
}

// ---- measuring

bool textSelected(const Step& aStep) {
  if (!gTextFilter.empty() && aStep.name.find(gTextFilter) == std::string::npos) return false;
  for (const std::string& skip : gSkipText)
    if (aStep.name.find(skip) != std::string::npos) return false;
  return true;
}

struct StepFigures {
  std::vector<double> ours, theirs;  // CPU seconds per round
  // Blocks (ours) and pages (SQLite's) read from the file per run: a side
  // whose cache no longer holds what a text reads pays the system's copy of
  // each again, a cost that swings with the machine's load.
  std::vector<double> oursReads, theirReads;
  std::vector<double> oursFaults, theirFaults;  // minor page faults per run
  double oursWall = 0;               // the longest of our runs, wall seconds
};

struct RoadFigures {
  std::vector<double> ours, theirs;
  std::vector<double> oursFaults, theirFaults;  // minor page faults per round
};

struct RunFigures {
  std::map<std::string, RoadFigures> roads;
  std::map<std::string, StepFigures> steps;  // by step name
  std::map<std::string, std::string> stepText;
  std::map<std::string, std::int64_t> stepRows;  // rows of the last run
  std::set<std::string> failed;                  // texts that raised, left out after
  int differences = 0;
};


struct SyncCount {
  double oursSyncs = 0, oursFolderSyncs = 0, oursDurableWrites = 0, sqliteSyncs = 0;
};

// The durable writes of one answer's transaction on each side, averaged
// over a few answers after a first one (which also makes the SQL engine's
// dictionary tables in the folder).
SyncCount countSyncs(Sides& aSides, const Step& aAnswer) {
  constexpr int kTimes = 3;
  ReadRows scratch;
  runOurs(aSides, aAnswer, scratch);
  runSqlite(aSides, aAnswer, scratch);
  CountingFileSystem& fs = countingFileSystem();
  const long s0 = fs.syncs, f0 = fs.folderSyncs, w0 = fs.durableWrites;
  for (int i = 0; i < kTimes; ++i) runOurs(aSides, aAnswer, scratch);
  SyncCount c;
  c.oursSyncs = double(fs.syncs - s0) / kTimes;
  c.oursFolderSyncs = double(fs.folderSyncs - f0) / kTimes;
  c.oursDurableWrites = double(fs.durableWrites - w0) / kTimes;
  const long q0 = gSystemSyncs.load();
  for (int i = 0; i < kTimes; ++i) runSqlite(aSides, aAnswer, scratch);
  c.sqliteSyncs = double(gSystemSyncs.load() - q0) / kTimes;
  return c;
}

// Our side's blocks read from its files so far.
std::int64_t ourReads(const Sides& aSides) {
  return aSides.ours->serverEngine->BufferManager()->bmBlocksRead.load(std::memory_order_relaxed);
}

// SQLite's pages read from its file since the last reset (aReset: reset now).
std::int64_t sqliteReads(const Sides& aSides, bool aReset) {
  int current = 0, highest = 0;
  sqlite3_db_status(aSides.sqlite->db, SQLITE_DBSTATUS_CACHE_MISS, &current, &highest, aReset ? 1 : 0);
  return current;
}

RunFigures measure(Sides& aSides, std::vector<Road>& aRoads, int aRounds, const std::string& aOnly) {
  RunFigures f;
  for (Road& r : aRoads)
    for (std::vector<Step>* steps : {&r.steps, &r.setup})
      for (Step& s : *steps) {
        UnicodeString joined;
        for (const UnicodeString& line : s.lines) joined += line + u"\r\n";
        s.sqlite = sqliteText(joined, aSides.data->today);
      }
  for (int round = 0; round < aRounds; ++round) {
    for (const Road& road : aRoads) {
      if (!aOnly.empty() && road.name.find(aOnly) == std::string::npos) continue;
      std::vector<Digest> ours(road.steps.size()), theirs(road.steps.size());
      for (int turn = 0; turn < 2; ++turn) {
        const bool oursTurn = (turn == 0) == (round % 2 == 0);
        const bool collect = gCollect == road.name + (oursTurn ? ":ours" : ":sqlite");
        if (road.fresh) aSides.reopen(oursTurn);
        for (const Step& step : road.setup) {
          ReadRows read;
          read.keep = false;
          if (oursTurn)
            runOurs(aSides, step, read);
          else
            runSqlite(aSides, step, read);
        }
        // The sum of the steps' own times: the digests are made after each.
        double spent = 0;
        long faults = 0;
        for (std::size_t i = 0; i < road.steps.size(); ++i) {
          const Step& step = road.steps[i];
          if (f.failed.count(step.name)) continue;
          if (!textSelected(step)) continue;
          const std::int64_t r0 = oursTurn ? ourReads(aSides) : sqliteReads(aSides, true);
          const long pf0 = benchThreadMinorFaults();
          ReadRows& read = oursTurn ? aSides.oursRead : aSides.theirRead;
          read.Clear();
          if (collect) BENCH_COLLECT();
          const double t0 = benchThreadCpu();
          const auto w0 = std::chrono::steady_clock::now();
          try {
            if (oursTurn)
              runOurs(aSides, step, read);
            else
              runSqlite(aSides, step, read);
          } catch (const std::exception& e) {
            if (collect) BENCH_COLLECT();
            std::fprintf(stderr, "TEXT FAILED on %s's side: %s: %s\n  text: %s\n", oursTurn ? "our" : "SQLite",
                         step.name.c_str(), e.what(), step.sqlite.c_str());
            f.failed.insert(step.name);
            ++f.differences;
            continue;
          }
          const double stepSpent = benchThreadCpu() - t0;
          const long stepFaults = benchThreadMinorFaults() - pf0;
          if (collect) BENCH_COLLECT();
          spent += stepSpent;
          faults += stepFaults;
          (oursTurn ? ours : theirs)[i] = digestOf(read, step.compare, nullptr);
          StepFigures& sf = f.steps[step.name];
          (oursTurn ? sf.ours : sf.theirs).push_back(stepSpent);
          (oursTurn ? sf.oursReads : sf.theirReads)
              .push_back(double(oursTurn ? ourReads(aSides) - r0 : sqliteReads(aSides, false)));
          (oursTurn ? sf.oursFaults : sf.theirFaults).push_back(double(stepFaults));
          if (oursTurn)
            sf.oursWall = std::max(sf.oursWall,
                                   std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count());
          f.stepText[step.name] = step.sqlite;
        }
        RoadFigures& rf = f.roads[road.name];
        (oursTurn ? rf.ours : rf.theirs).push_back(spent);
        (oursTurn ? rf.oursFaults : rf.theirFaults).push_back(double(faults));
      }
      for (std::size_t i = 0; i < road.steps.size(); ++i) {
        if (f.failed.count(road.steps[i].name)) continue;
        f.stepRows[road.steps[i].name] = ours[i].rows;
        Digest a = ours[i], b = theirs[i];
        if (road.steps[i].compare == Compare::count) {
          a.value = b.value = 0;
          a.columns = b.columns = 0;
        }
        if (a == b) continue;
        ++f.differences;
        reportDifference(aSides, road.steps[i], ours[i], theirs[i]);
      }
    }
  }
  return f;
}

void printRoads(const RunFigures& aFigures, const std::vector<Road>& aRoads) {
  std::printf("%-22s %5s %11s %11s %7s %15s %13s %13s\n", "road", "texts", "ours ms", "SQLite ms", "ratio",
              "round ratios", "ours faults", "SQLite faults");
  for (const Road& road : aRoads) {
    const auto found = aFigures.roads.find(road.name);
    if (found == aFigures.roads.end()) continue;
    const RoadFigures& r = found->second;
    std::vector<double> ratios;
    for (std::size_t i = 0; i < std::min(r.ours.size(), r.theirs.size()); ++i) ratios.push_back(r.ours[i] / r.theirs[i]);
    const double ours = benchMedian(r.ours), theirs = benchMedian(r.theirs);
    std::printf("%-22s %5zu %11.2f %11.2f %7.2f %7.2f-%-7.2f %13.0f %13.0f\n", road.name.c_str(), road.steps.size(),
                ours * 1e3, theirs * 1e3, ours / theirs, *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()), benchMedian(r.oursFaults),
                benchMedian(r.theirFaults));
  }
}

void printSteps(const RunFigures& aFigures) {
  std::printf("%-52s %7s %10s %10s %7s %11s %11s %11s %11s\n", "text", "rows", "ours ms", "SQLite ms", "ratio",
              "ours reads", "SQLite reads", "ours faults", "SQL. faults");
  for (const auto& [name, s] : aFigures.steps) {
    const double ours = benchMedian(s.ours), theirs = benchMedian(s.theirs);
    const auto rows = aFigures.stepRows.find(name);
    std::printf("%-52s %7lld %10.3f %10.3f %7.2f %11.0f %11.0f %11.0f %11.0f\n", name.c_str(),
                static_cast<long long>(rows == aFigures.stepRows.end() ? 0 : rows->second), ours * 1e3,
                theirs * 1e3, ours / theirs, benchMedian(s.oursReads), benchMedian(s.theirReads),
                benchMedian(s.oursFaults), benchMedian(s.theirFaults));
  }
}

struct SizeRun {
  int answers;
  RunFigures figures;
};

std::string programPath() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  check(n > 0, "own path");
  return std::string(path, std::size_t(n));
}

// Runs this program again for one side's resident memory (its own process).
void spawnRssRun(const std::string& aDir, const char* aSide, int aAnswers) {
  const std::string exe = programPath();
  const std::string answers = std::to_string(aAnswers);
  std::vector<std::string> args = {exe, "--rss-side", aSide, "--dir", aDir, "--answers", answers};
  if (gNoDeadline) args.push_back("--no-deadline");
  args.insert(args.end(), {"--cache", std::to_string(gCacheMb)});
  if (!gTextFilter.empty()) args.insert(args.end(), {"--text", gTextFilter});
  if (!gSkipArgument.empty()) args.insert(args.end(), {"--skip-text", gSkipArgument});
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  check(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), environ) == 0, "spawn");
  int status = 0;
  ::waitpid(pid, &status, 0);
  check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "the memory run of one side");
}

// The memory run: opens the bank of one side in aDir and runs every text
// twice; prints the resident size before and its peak while running.
int rssRun(const std::string& aSide, const std::string& aDir, int aAnswers) {
  BankData data = makeBank(aAnswers);
  std::vector<Road> roads = makeRoads();
  Road& all = roads.back();
  const long before = benchStatusKb("VmRSS");
  long opened = 0;
  if (aSide == "ours") {
    OurSide ours(aDir + "/ours");
    Sides sides{&ours, nullptr, &data};
    opened = benchStatusKb("VmRSS");
    benchResetPeakRss();
    for (int round = 0; round < 2; ++round)
      for (Step& s : all.steps) {
        if (!textSelected(s)) continue;
        try {
          ReadRows read;
          read.keep = false;
          runOurs(sides, s, read);
        } catch (const std::exception& e) {
          std::fprintf(stderr, "TEXT FAILED on our side: %s: %s\n", s.name.c_str(), e.what());
        }
      }
  } else {
    SqliteSide sqlite(aDir + "/sqlite.db");
    Sides sides{nullptr, &sqlite, &data};
    for (Step& s : all.steps) {
      UnicodeString joined;
      for (const UnicodeString& line : s.lines) joined += line + u"\r\n";
      s.sqlite = sqliteText(joined, data.today);
    }
    opened = benchStatusKb("VmRSS");
    benchResetPeakRss();
    for (int round = 0; round < 2; ++round)
      for (Step& s : all.steps)
        if (textSelected(s)) {
          ReadRows read;
          read.keep = false;
          runSqlite(sides, s, read);
        }
  }
  const long peak = benchStatusKb("VmHWM");
  std::printf("  %-6s resident: %6.1f MB at start, %6.1f MB opened, peak %6.1f MB while running every text (%+.1f MB)\n",
              aSide == "ours" ? "ours" : "SQLite", before / 1024.0, opened / 1024.0, peak / 1024.0,
              (peak - opened) / 1024.0);
  return 0;
}

SizeRun runSize(int aAnswers, int aRounds, const std::string& aOnly, bool aTexts, bool aRss) {
  std::string dir = "/tmp/nxbenchdrillXXXXXX";
  check(mkdtemp(dir.data()) != nullptr, "temp dir");
  std::filesystem::create_directories(dir + "/ours");
  BankData data = makeBank(aAnswers);
  std::vector<Road> roads = makeRoads();
  SizeRun run{aAnswers, {}};
  {
    auto ours = std::make_unique<OurSide>(dir + "/ours");
    auto sqlite = std::make_unique<SqliteSide>(dir + "/sqlite.db");
    std::printf("\n== %d questions, %d answer records, %d run-log rows; building ...\n", kQuestions, aAnswers,
                int(data.runs.size()));
    std::fflush(stdout);
    const double b0 = benchThreadCpu();
    fillOurs(*ours, data);
    const double b1 = benchThreadCpu();
    fillSqlite(*sqlite, data);
    const double b2 = benchThreadCpu();
    Sides sides{ours.get(), sqlite.get(), &data};
    sides.reopen = [&](bool aOurs) {
      // Opened as the program opens its bank before its first text: the
      // database and, on SQLite's side, its schema read.
      if (aOurs)
        ours.reset();
      else
        sqlite.reset();
      // The program opens its bank in a new process, whose cache takes fresh
      // memory from the system. Closed here, the C heap keeps SQLite's pages
      // for its next connection (it took some 100 page faults for a fresh
      // bank against 3,900, 25-45 us each), while our engine gives its
      // images back: both sides give what they freed back first.
      malloc_trim(0);
      nxRequestMemoryCleanup();
      if (aOurs) {
        ours = std::make_unique<OurSide>(dir + "/ours");
        ours->database->Open();
        sides.ours = ours.get();
      } else {
        sqlite = std::make_unique<SqliteSide>(dir + "/sqlite.db");
        sqlite->Exec("SELECT count(*) FROM sqlite_master");
        sides.sqlite = sqlite.get();
      }
    };
    const SyncCount syncs = countSyncs(sides, roads[1].steps.front());
    std::printf("built in %.1f s (ours) and %.1f s (SQLite) of CPU; %d MB cache each\n", b1 - b0, b2 - b1, gCacheMb);
    std::printf("durable writes per commit of an answer: ours %.1f syncs + %.1f folder syncs + %.1f write-through "
                "writes, SQLite %.1f syncs (journal DELETE, synchronous FULL)\n",
                syncs.oursSyncs, syncs.oursFolderSyncs, syncs.oursDurableWrites, syncs.sqliteSyncs);
    std::printf("%s; %d rounds, thread CPU, median of the rounds\n", benchLoadText().c_str(), aRounds);
    std::fflush(stdout);
    run.figures = measure(sides, roads, aRounds, aOnly);
    printRoads(run.figures, roads);
    if (aTexts) printSteps(run.figures);
    std::printf("%s at the end; rows %s\n", benchLoadText().c_str(),
                run.figures.differences ? "DIFFER or a text FAILED (see above)" : "equal on both sides every time");
  }
  if (aRss) {
    std::printf("peak resident memory at %d answers, each side in a process of its own:\n", aAnswers);
    std::fflush(stdout);
    spawnRssRun(dir, "ours", aAnswers);
    spawnRssRun(dir, "sqlite", aAnswers);
  }
  if (gKeep)
    std::printf("both banks stay in %s (ours/, sqlite.db)\n", dir.c_str());
  else
    std::filesystem::remove_all(dir);
  return run;
}

void printGrowth(const SizeRun& aSmall, const SizeRun& aLarge) {
  std::printf("\n== growth of each text's CPU from %d to %d answers (%.0fx the rows)\n", aSmall.answers,
              aLarge.answers, double(aLarge.answers) / aSmall.answers);
  struct Row {
    std::string name;
    double ours, theirs, oursLarge, theirsLarge, oursWall;
  };
  std::vector<Row> rows;
  for (const auto& [name, large] : aLarge.figures.steps) {
    const auto small = aSmall.figures.steps.find(name);
    if (small == aSmall.figures.steps.end()) continue;
    rows.push_back({name, benchMedian(small->second.ours), benchMedian(small->second.theirs), benchMedian(large.ours),
                    benchMedian(large.theirs), large.oursWall});
  }
  std::sort(rows.begin(), rows.end(),
            [](const Row& a, const Row& b) { return a.oursLarge / a.ours > b.oursLarge / b.ours; });
  std::printf("%-52s %9s %9s %12s %12s\n", "text", "ours", "SQLite", "ours ms", "SQLite ms");
  int over = 0;
  for (const Row& r : rows) {
    const double g = r.oursLarge / r.ours;
    if (g > 5.5) ++over;
    std::printf("%-52s %8.2fx %8.2fx %12.2f %12.2f\n", r.name.c_str(), g, r.theirsLarge / r.theirs,
                r.oursLarge * 1e3, r.theirsLarge * 1e3);
  }
  const auto slowest = std::max_element(rows.begin(), rows.end(),
                                        [](const Row& a, const Row& b) { return a.oursLarge < b.oursLarge; });
  const auto slowestTheirs = std::max_element(
      rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.theirsLarge < b.theirsLarge; });
  std::printf("texts growing more than 5.5x: %d of %zu\n", over, rows.size());
  if (slowest != rows.end())
    std::printf("slowest statement at %d answers: ours %s, %.1f ms of CPU (%.1f s wall at most: the program's "
                "client gives a call 10 s); SQLite's slowest %s, %.1f ms\n",
                aLarge.answers, slowest->name.c_str(), slowest->oursLarge * 1e3, slowest->oursWall,
                slowestTheirs->name.c_str(), slowestTheirs->theirsLarge * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  int rounds = 7;
  std::string only, rssSide, rssDir;
  bool texts = false, big = false, selfCheckOnly = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const auto next = [&]() -> std::string {
      check(i + 1 < argc, "a value after " + a);
      return argv[++i];
    };
    if (a == "--answers")
      sizes.push_back(std::atoi(next().c_str()));
    else if (a == "--rounds")
      rounds = std::max(1, std::atoi(next().c_str()));
    else if (a == "--only")
      only = next();
    else if (a == "--texts")
      texts = true;
    else if (a == "--big")
      big = true;
    else if (a == "--callgrind")
      gCollect = next();
    else if (a == "--no-deadline")
      gNoDeadline = true;
    else if (a == "--keep")
      gKeep = true;
    else if (a == "--self-check")
      selfCheckOnly = true;
    else if (a == "--cache")
      gCacheMb = std::max(1, std::atoi(next().c_str()));
    else if (a == "--text")
      gTextFilter = next();
    else if (a == "--skip-text") {
      gSkipArgument = next();
      for (std::size_t from = 0; from <= gSkipArgument.size();) {
        const std::size_t bar = std::min(gSkipArgument.find('|', from), gSkipArgument.size());
        if (bar > from) gSkipText.push_back(gSkipArgument.substr(from, bar - from));
        from = bar + 1;
      }
    }
    else if (a == "--rss-side")
      rssSide = next();
    else if (a == "--dir")
      rssDir = next();
    else
      check(false, "unknown argument " + a);
  }
  checkDigestTellsRowsApart();
  if (selfCheckOnly) {
    std::printf("digest self-check passed\n");
    return 0;
  }
  platform::setCurrentFileSystem(&countingFileSystem());
  nxdbClientLibraryInitialize();
  nxSQLLibraryInitialize();
  int result = 0;
  if (!gCollect.empty()) gNoDeadline = true;
  if (!rssSide.empty()) {
    check(!sizes.empty() && !rssDir.empty(), "--rss-side needs --dir and --answers");
    result = rssRun(rssSide, rssDir, sizes.front());
  } else if (big) {
    gNoDeadline = true;
    const SizeRun small = runSize(100000, rounds, only, texts, false);
    const SizeRun large = runSize(500000, rounds, only, texts, true);
    printGrowth(small, large);
  } else {
    if (sizes.empty()) sizes = {20000, 100000};
    for (int n : sizes) runSize(n, rounds, only, texts, false);
  }
  nxSQLLibraryFinalize();
  nxdbClientLibraryFinalize();
  platform::setCurrentFileSystem(nullptr);
  return result;
}
