// Full-text indexing against SQLite's FTS5, in one run: 100,000 records of
// mixed English and Japanese text (about ten words each, separated by
// blanks and Japanese punctuation) stored as variable records (as FTS5
// stores its texts) and indexed through UpdateIndex into a bit-array token
// index (category separators, lower case, segment index), committed durably
// through the rollback journal; then the same texts inserted into an FTS5
// table in one transaction (journal_mode=DELETE, synchronous=FULL). Both
// sides get the same cache budget. Prints both times and ours over
// SQLite's, the device syncs of each, the number of records holding a few
// words as each side found them, and FTS5 with WAL and synchronous=NORMAL as
// information. Each side gets the texts ready-made in its own encoding
// (ours UTF-16, SQLite UTF-8) before the clock starts. Without FTS5 in the
// installed SQLite only our time is printed.
// Usage: bench_fulltext [records] [folder] (default 100000, $TMPDIR or /tmp).
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "nxllBaseLibrary.h"
#include "nxllWideString.h"
#include "nxsdDataDictionary.h"
#include "nxseIndexLibrary.h"
#include "nxseBlobEngineSimple.h"
#include "nxseBlockHeapEngineNonfragmenting.h"
#include "nxseFulltextEngineCursor.h"
#include "nxseFulltextEngineTable.h"
#include "nxseHeaderAccess.h"
#include "nxseHeapEngineCached.h"
#include "nxseIndexEngineStaticKeyBstarTree.h"
#include "nxseIndicesEngineSimple.h"
#include "nxseRecordCompressionEngineSmart.h"
#include "nxseRecordEngineStatic.h"
#include "nxseRecordEngineVariable.h"
#include "nxseStreamEngine.h"
#include "nxsrEngineBases.h"
#include "nxsrFileHandling.h"
#include "nxsrFileImplWin32.h"
#include "nxsrTimeoutHandling.h"
#include "plFileSystem.h"
#include "benchStorageSupport.h"

namespace {


// Mixed-case entries such as "Model", "SQL" and "Select" only match the lower-case probe "model7"
// when a side folds case; ours does it through the "Lower" token filter added in runOurs.
const char* const kEnglish[] = {
    "database", "index", "record", "table", "query", "network", "security", "protocol", "server", "client",
    "transaction", "commit", "rollback", "journal", "block", "cache", "memory", "thread", "process", "kernel",
    "packet", "router", "switch", "firewall", "encryption", "hash", "signature", "certificate", "key", "value",
    "system", "design", "review", "test", "project", "manager", "schedule", "risk", "quality", "cost",
    "Model", "View", "Controller", "SQL", "Normal", "Form", "Join", "Union", "Select", "Update"};
const char* const kJapanese[] = {
    "データベース", "正規化", "トランザクション", "排他制御", "障害回復", "索引",     "主キー",   "外部キー",
    "関係モデル",   "表",     "列",               "行",       "更新",     "削除",     "挿入",     "検索",
    "ネットワーク", "暗号化", "認証",             "署名",     "証明書",   "ファイアウォール", "ルータ", "スイッチ",
    "プロジェクト", "品質",   "費用",             "工程",     "試験",     "設計",     "要件定義", "保守"};
// Both counts come from the array sizes, 50 English and 32 Japanese words, so adding a word to
// either list needs no other change.
constexpr int kEnglishCount = sizeof kEnglish / sizeof *kEnglish;
constexpr int kJapaneseCount = sizeof kJapanese / sizeof *kJapanese;
// English words carry one of these numbers, so the vocabulary has about
// 1,000 English and 32 Japanese words.
constexpr int kSuffixes = 20;

// The fixed seed makes every run produce the same texts, and the same ones for both sides. Each
// text has 8 to 12 words; each word is an English word with a suffix or a Japanese word, with even
// odds. Every rng() draw shifts all later ones, so reordering or adding a draw changes every later
// text and every probe count.
std::vector<std::string> makeTexts(std::uint32_t aCount) {
  std::mt19937 rng(7);
  std::vector<std::string> texts;
  texts.reserve(aCount);
  for (std::uint32_t i = 0; i < aCount; ++i) {
    std::string text;
    // rng() % 5 is 0 to 4, so a text has 8 to 12 words.
    const int words = 8 + static_cast<int>(rng() % 5);
    for (int w = 0; w < words; ++w) {
      // A separator goes only between words: one time in three the Japanese comma, otherwise a
      // blank, so both kinds of separator are exercised.
      if (w > 0) text += (rng() % 3 == 0) ? "、" : " ";
      if (rng() % 2 == 0) {
        text += kEnglish[rng() % kEnglishCount];
        // The number follows the word with no blank, so "database" with a draw of 3 becomes the
        // single token "database3", and "database13" stays a different token.
        text += std::to_string(rng() % kSuffixes);
      } else {
        text += kJapanese[rng() % kJapaneseCount];
      }
    }
    // Every text ends with the Japanese full stop, which both tokenizers have to treat as a
    // separator so it does not stick to the last word.
    text += "。";
    texts.push_back(std::move(text));
  }
  return texts;
}

// The probes are two suffixed English words and two Japanese words. "model7" is written in lower
// case while the texts hold "Model7", so its counts agree only when both indices fold case.
const char* const kProbes[] = {"database3", "データベース", "暗号化", "model7"};

// Holds one side's outcome: the timed seconds, the device syncs counted in the timed part, and one
// record count per probe, in the order of kProbes.
struct Result {
  double seconds = 0;
  std::uint64_t barriers = 0;
  std::vector<std::uint32_t> found;  // records per probe word
};

// Our side gets its texts in its native encoding (UTF-16), as SQLite gets them
// in UTF-8: neither side converts inside the timed loop.
Result runOurs(const std::string& aPath, const std::vector<TnxWideString>& aTexts, std::int32_t aCacheMB,
               CountingFileSystem& aCounter) {
  Result r;
  // Removes any file left by an earlier run so that the build always starts from an empty file.
  platform::currentFileSystem().remove(aPath);
  TnxOwned<TnxBufferManager> manager(newBenchManager(aCacheMB));
  TnxOwned<TnxServerDataDict> dict(platform::create<TnxServerDataDict>());
  TnxFieldsDescriptor* fields = dict->FieldsDescriptor();
  // Field 0 takes the record's position i and carries the ByLoc index; field 1 holds the text, and
  // longer texts are cut to fit its length when they are copied in.
  fields->AddField(u"Loc", u"", nxtWord32, 0, 0, false);
  fields->AddField(u"Text", u"", nxtWideString, 400, 0, false);
  // The texts are stored as variable records: a text takes its own length.
  auto* recordDescriptor = platform::objectAs<TnxHeapRecordDescriptor>(
      dict->AddRecordDescriptor(&TnxHeapRecordDescriptor::staticClassInfo()));
  recordDescriptor->SetRecordEngine(u"Variable");
  recordDescriptor->AddHeapDescriptor()->AddBlockHeapDescriptor();
  recordDescriptor->AddRecordCompressionDescriptor()->SetRecordCompressionEngine(u"Smart");
  TnxMainIndicesDescriptor* indices = dict->EnsureIndicesDescriptor();
  // Removing the sequential index leaves ByLoc as the only main index, so each stored record
  // updates exactly one B-tree besides the full-text index.
  indices->RemoveIndex(u"Sequential Access Index");
  static_cast<TnxCompKeyDescriptor*>(indices->AddIndex(u"ByLoc", 0, idNone, u"")->KeyDescriptor())->Add(0);
  auto* ft = static_cast<TnxFulltextDescriptor*>(
      dict->CustomDescsDescriptor()->AddCustom(nxFulltextDescriptorName, &TnxFulltextDescriptor::staticClassInfo()));
  ft->AddBlobDescriptor(&TnxBaseBlobDescriptor::staticClassInfo())->SetBlobEngine(u"nx1xSimple");
  TnxFulltextIndexDescriptor* body = ft->AddFulltextIndex(u"Body");
  body->AddFieldTokenExtractor(1);
  // Filters run in the order they are added: the text is split at category changes first, and each
  // token is then lower-cased, so "Model7" is indexed as "model7".
  body->AddTokenFilter(u"Split", &TnxCategorySeparatorTokenFilterDescriptor::staticClassInfo());
  body->AddTokenFilter(u"Lower", &TnxLowercaseLocaleMappingTokenFilterDescriptor::staticClassInfo());
  auto* words = static_cast<TnxBitArrayTokenIndexDescriptor*>(
      body->AddTokenIndex(u"Words", &TnxBitArrayTokenIndexDescriptor::staticClassInfo()));
  words->AddBitArrayStorageHandler();
  // With the segment index turned on, the token index keeps its bit arrays in segments; the Words
  // index then gets key part 0.
  words->SetSegmentIndex(true);
  words->AddIndex(0);

  TnxOwned<TnxBaseFile> file(TnxBaseFile::Alloc(true, platform::fromUtf8(aPath), manager.get()));
  file->SetBlockSize(nxbs4k);
  file->SetVadurVersion(47005);
  file->SetStreamEngineName(u"nx1xDefault");
  // The file is opened exclusively, so nothing else can write it while the benchmark runs.
  file->OpenFile(omReadWrite, smExclusive, false, true);
  {
    const std::string folder = platform::folderOf(aPath);
    TnxOwned<TnxBlockAccess> main(platform::create<TnxBlockAccess>(file.get(), nullptr, u"bench", 0));
    TnxOwned<TnxBlockAccess> recordAccess(
        platform::create<TnxBlockAccess>(file.get(), main.get(), u"bench", dict->RecordDescriptor()->ID()));
    // Eight spare bytes follow the record length as slack after the last field.
    std::vector<std::uint8_t> record(static_cast<std::size_t>(fields->RecordLength()) + 8, 0);
    // The text buffer has the field's length; it is cleared and refilled for every record.
    std::vector<std::uint8_t> text(static_cast<std::size_t>(fields->Fields(1)->fdLength), 0);
    // The setup transaction writes the header, the dictionary and the engines' initial state and
    // commits before the clock starts, so the timed part holds only the inserts and their single
    // commit.
    TnxOwned<BenchTransaction> setup(newBenchTransaction(manager.get(), folder));
    file->AddHeader(setup.get(), {}, {'N', 'X', '!', '2'});
    TnxOwned<TnxBaseStreamEngine> stream(
        TnxBaseStreamEngine::CreateEngine(dict->StreamDescriptor(), main.get(), setup.get()));
    dict->WriteToFile(stream.get(), setup.get(), 47501);
    file->SetMaxID(dict->CurrentID());
    TnxOwned<TnxBaseRecordEngine> records(
        TnxBaseRecordEngine::CreateEngine(dict.get(), {recordAccess.get()}, setup.get()));
    // The cast relies on CreateFor returning the full-text table engine class; the probe code
    // later reads its ftteIndicesEngine and ftteBlobEngine members directly.
    TnxOwned<TnxFulltextTableEngine> table(static_cast<TnxFulltextTableEngine*>(
        TnxBaseFulltextTableEngine::CreateFor(ft, {main.get()}, nullptr, setup.get())));
    setup->Commit();
    TnxOwned<TnxBaseFulltextCursorEngine> cursor(TnxBaseFulltextCursorEngine::CreateFor(table.get(), nullptr));

    // The sync count is sampled just before the timed loop, so syncs made during setup are left
    // out of the result.
    const std::uint64_t barriers = aCounter.barriers();
    const auto start = Clock::now();
    // All records go into one transaction; its commit is the only durable commit in the timed
    // part, as SQLite's single BEGIN/COMMIT is on the other side.
    TnxOwned<BenchTransaction> trans(newBenchTransaction(manager.get(), folder));
    for (std::uint32_t i = 0; i < aTexts.size(); ++i) {
      // Each record is reset before it is filled, so nothing from the previous text can carry over
      // into this one.
      fields->InitRecord(record.data());
      fields->SetRecordField(0, record.data(), &i);
      const TnxWideString& wide = aTexts[i];
      std::fill(text.begin(), text.end(), 0);
      // Copies two bytes per UTF-16 unit but never more than the buffer less two bytes, so the
      // last two bytes stay zero as a terminator. A 50-unit text copies 100 bytes; a text longer
      // than the field is cut short.
      std::memcpy(text.data(), wide.data(), std::min(wide.size() * 2, text.size() - 2));
      fields->SetRecordField(1, record.data(), text.data());
      TnxRefNr refNr = 0;
      // The record is stored first because UpdateIndex needs the refNr that AddRecord returns, so
      // the token bit arrays point at the stored record.
      records->AddRecord(trans.get(), refNr, record.data());
      // Any nonzero result stops the whole program with exit code 1, before anything is printed.
      if (cursor->UpdateIndex(trans.get(), nullptr, 0, record.data(), refNr) != 0) {
        std::fprintf(stderr, "UpdateIndex failed\n");
        std::exit(1);
      }
    }
    trans->Commit();
    // Both the time and the sync count are taken after the commit, so the durable write is
    // included in each.
    r.seconds = seconds(start);
    r.barriers = aCounter.barriers() - barriers;

    // The count word of each probe's bit array.
    TnxBaseIndexEngine* index = table->ftteIndicesEngine->biseGetIndex(0);
    auto* keys = static_cast<TnxBitArrayTokenKeyEngine*>(index->bieKeyEngine.get());
    // FindKey fills this path; its RefNr is then used as the blob number of the bit array found.
    TnxOwned<TnxBaseIndexPath> path(index->CreateIndexPath());
    PnxKeyBuffer key = keys->AllocKey();
    TnxOwned<BenchTransaction> reader(platform::create<BenchTransaction>(manager.get()));
    for (const char* probe : kProbes) {
      // Each probe is converted from UTF-8 the same way as the texts. The probes are already lower
      // case, matching the tokens the Lower filter produced.
      const TnxWideString word = nxBytesToWideString(probe, std::strlen(probe), 65001);
      // The key is cleared before each build so that no bytes from a longer earlier probe remain
      // in it.
      keys->ClearKey(key);
      keys->InternalBuildKey(0, word, -1, key);
      std::uint32_t count = 0;
      // Only an exact key match counts. A word found in no text leaves the count at 0 instead of
      // failing.
      if (index->FindKey(reader.get(), key, 0, 0, 0, path.get(), skaEqualFirst, nullptr)) {
        TnxCountStream sink;
        // Only the first four bytes of the blob are read into the counting sink, and the number it
        // gathers is taken as the probe's record count.
        table->ftteBlobEngine->Read(reader.get(), static_cast<TnxBlobNr>(path->RefNr), 0, 4, {}, sink);
        count = sink.csCount;
      }
      r.found.push_back(count);
    }
    reader->Commit();
    keys->FreeKey(key);
  }
  // The file is taken out of the buffer manager before it is closed.
  manager->RemoveFile(file.get());
  file->CloseFile();
  return r;
}

Result runSqlite(const std::string& aPath, const std::vector<std::string>& aTexts, std::int32_t aCacheMB,
                 SqliteMode aMode) {
  Result r;
  // openBenchSqlite applies the journal and sync settings of aMode and the same cache budget that
  // our side gets.
  sqlite3* db = openBenchSqlite(aPath, aCacheMB, aMode);
  // A single-column FTS5 table; its rowids are given explicitly from 1, while ours numbers records
  // from 0. Only the counts are compared, not the ids.
  check(sqlite3_exec(db, "CREATE VIRTUAL TABLE ft USING fts5(body)", nullptr, nullptr, nullptr), db, "create");
  sqlite3_stmt* insert = nullptr;
  check(sqlite3_prepare_v2(db, "INSERT INTO ft(rowid, body) VALUES (?, ?)", -1, &insert, nullptr), db, "prepare");
  // The sync counter is sampled here, after the table is created, so only the inserts and the
  // commit are counted.
  const std::uint64_t barriers = SqliteSyncCounter::barriers();
  const auto start = Clock::now();
  // One explicit transaction. Without it, each INSERT would commit and sync on its own.
  check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
  for (std::size_t i = 0; i < aTexts.size(); ++i) {
    sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(i) + 1);
    // SQLITE_STATIC binds the text without a copy, which relies on aTexts staying untouched until
    // the reset that follows.
    sqlite3_bind_text(insert, 2, aTexts[i].data(), static_cast<int>(aTexts[i].size()), SQLITE_STATIC);
    check(sqlite3_step(insert), db, "insert");
    // Resetting lets the one prepared statement be reused for every row without being prepared
    // again.
    sqlite3_reset(insert);
  }
  check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  r.seconds = seconds(start);
  r.barriers = SqliteSyncCounter::barriers() - barriers;
  sqlite3_finalize(insert);
  sqlite3_stmt* count = nullptr;
  check(sqlite3_prepare_v2(db, "SELECT count(*) FROM ft WHERE ft MATCH ?", -1, &count, nullptr), db, "prepare");
  for (const char* probe : kProbes) {
    // The probe is quoted so that FTS5 reads it as a phrase and not as query syntax; for example,
    // database3 becomes "database3".
    const std::string phrase = std::string("\"") + probe + "\"";
    // SQLITE_TRANSIENT makes SQLite copy the phrase, because the string is destroyed at the end of
    // each loop pass.
    sqlite3_bind_text(count, 1, phrase.c_str(), -1, SQLITE_TRANSIENT);
    check(sqlite3_step(count), db, "count");
    r.found.push_back(static_cast<std::uint32_t>(sqlite3_column_int64(count, 0)));
    sqlite3_reset(count);
  }
  sqlite3_finalize(count);
  closeBenchSqlite(db, aPath);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  // The record count is parsed with strtoul, so an argument that is not a number gives 0 records.
  const std::uint32_t records = argc > 1 ? static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 100000;
  const std::string folder = argc > 2 ? argv[2] : platform::toUtf8(nxTempFolder());
  nxsdDataDictionaryInitialize(std::span<const nxString>());
  nxseIndexLibraryInitialize();
  nxSetTimeout(0, true);
  // The counting file system wraps the current one and is installed in its place, so every file
  // our engine touches passes through it and its syncs are counted. The old one is restored at the
  // end.
  CountingFileSystem counter(platform::currentFileSystem());
  platform::FileSystem* previous = platform::setCurrentFileSystem(&counter);
  const std::int32_t cacheMB = benchCacheMB();

  // The texts are generated once and shared by both sides, so both index the same words.
  const std::vector<std::string> texts = makeTexts(records);
  const std::string ours = folder + "/bench_fulltext.nx1", theirs = folder + "/bench_fulltext.sqlite";
  std::vector<TnxWideString> wideTexts;
  wideTexts.reserve(texts.size());
  // The conversion to wide strings happens here, before any clock starts, so the timed loop only
  // copies UTF-16 units.
  for (const std::string& text : texts) wideTexts.push_back(nxBytesToWideString(text.data(), text.size(), 65001));
  const Result a = runOurs(ours, wideTexts, cacheMB, counter);
  std::printf("%u stored records of mixed English and Japanese text, one bit-array token index with a segment index, "
              "cache %d MB each\n",
              records, cacheMB);
  // FTS5 support is read from SQLite's compile options. Without it, only our side runs.
  const bool fts5 = sqlite3_compileoption_used("ENABLE_FTS5") != 0;
  if (!fts5) {
    std::printf("store+index+commit ours %8.3f s, %llu device syncs (the installed SQLite %s has no FTS5)\n", a.seconds,
                static_cast<unsigned long long>(a.barriers), sqlite3_libversion());
  } else {
    // The durable run comes first and gives the ratio; the WAL run after it is printed only as
    // information. Both use the same path, one after the other.
    const Result b = runSqlite(theirs, texts, cacheMB, SqliteMode::durable);
    const Result w = runSqlite(theirs, texts, cacheMB, SqliteMode::walNormal);
    // A ratio above 1 means our side took longer than SQLite's durable run.
    std::printf("store+index+commit ours %8.3f s  sqlite %s fts5 %s %8.3f s  ratio %.2f\n", a.seconds,
                sqlite3_libversion(), sqliteModeName(SqliteMode::durable), b.seconds, a.seconds / b.seconds);
    std::printf("  device syncs     ours %8llu    sqlite %8llu\n", static_cast<unsigned long long>(a.barriers),
                static_cast<unsigned long long>(b.barriers));
    for (std::size_t i = 0; i < a.found.size(); ++i)
      std::printf("records with %-14s ours %6u  sqlite %6u\n", kProbes[i], a.found[i], b.found[i]);
    // A mismatch is reported on stderr only; the program still exits with 0.
    if (a.found != b.found) std::fprintf(stderr, "the two indices disagree\n");
    std::printf("information: sqlite fts5 %s %8.3f s (%llu device syncs)\n", sqliteModeName(SqliteMode::walNormal),
                w.seconds, static_cast<unsigned long long>(w.barriers));
  }
  // This loop runs only when FTS5 is missing, because !fts5 is part of its condition; otherwise
  // the counts were already printed next to SQLite's.
  for (std::size_t i = 0; !fts5 && i < a.found.size(); ++i)
    std::printf("records with %-14s ours %6u\n", kProbes[i], a.found[i]);
  std::remove(ours.c_str());
  platform::setCurrentFileSystem(previous);

  // The libraries are finalized in the reverse order of their initialization.
  nxseIndexLibraryFinalize();
  nxsdDataDictionaryFinalize();
  return 0;
}
