// Recognizing SQL against SQLite's sqlite3_prepare_v2 (which also resolves
// names and generates code) on the same statements, against an in-memory
// database holding the same tables. Set A is valid in both dialects; set B
// is the drill program's own statements (ours only); the growth series show
// how the time grows with nesting and list length. Set C is the statements
// of the sqllogictest files select1 to select5 (bench/data), per file and
// whole: SQLite runs each file's table statements first and prepares the
// rest; both sides take the statements both accept. After the runs the
// statements per second and the ratios are printed. The Prepare rows also
// build the node tree (ours: tokenize, recognize, build), on the statements
// whose trees this engine builds so far.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "nxSQLBuild.h"
#include "nxSQLLibrary.h"
#include "nxSQLParse.h"
#include "nxSQLTok.h"
#include "nxsqlBaseBlock.h"

namespace {

// Measures how fast this engine tokenizes, recognizes, replays and builds trees for SQL texts, and
// sets that against sqlite3_prepare_v2 under Google Benchmark. Sets A and B and the growth series
// are fixed and registered through BENCHMARK. Set C is read from a gzipped table at startup,
// sorted per file into the statements both sides accept, and registered at run time. Every run
// that completes publishes a "statements" rate counter. RatioReporter gathers those rates by
// benchmark name, and main prints the ratios from them once all runs are done; kTables are the
// tables every SQLite database here starts with, so that prepare can resolve the names.
const char* const kTables[] = {
    "CREATE TABLE qbnk (id INTEGER, exam_name VARCHAR(40), number INTEGER, category VARCHAR(40), "
    "category_main VARCHAR(40), category_number INTEGER, keyword VARCHAR(40), hantei VARCHAR(2), "
    "ckmark VARCHAR(2), study_date DATE, quest_state VARCHAR(400), correct INTEGER)",
    "CREATE TABLE qzrecord (id INTEGER, exam_name VARCHAR(40), number INTEGER, category VARCHAR(40), "
    "keyword VARCHAR(40), mis INTEGER, ans VARCHAR(40), study_date DATE)",
    "CREATE TABLE gcount (id INTEGER, study_sec INTEGER, study_date DATE)",
};

// Built once on first call and returned by reference, so every benchmark shares one vector; the
// :name parameters are left unbound, which sqlite3_prepare_v2 accepts.
const std::vector<std::string>& setA() {
  static const std::vector<std::string> statements = {
      "SELECT * FROM qbnk",
      "SELECT id, exam_name FROM qbnk WHERE id = :id",
      "SELECT * FROM qbnk WHERE category = :cat AND hantei IS NULL ORDER BY exam_name DESC, number",
      "SELECT q.id, r.mis FROM qbnk q INNER JOIN qzrecord r ON r.id = q.id WHERE q.category = 'law'",
      "SELECT q.id, COUNT(*) AS n FROM qbnk q LEFT OUTER JOIN qzrecord r ON r.id = q.id GROUP BY q.id "
      "HAVING COUNT(*) > 1 ORDER BY n DESC",
      "SELECT q.id, r.ans, g.study_sec FROM qbnk q JOIN qzrecord r ON r.id = q.id LEFT JOIN gcount g ON g.id = q.id",
      "SELECT id, exam_name, number, category, keyword, COUNT(id) AS ansa, (COUNT(id) - SUM(mis)) AS coa, "
      "SUM(mis) AS misa, (1 - SUM(mis) / COUNT(id)) * 100 AS corate FROM qzrecord "
      "GROUP BY id, exam_name, number, category, keyword ORDER BY corate, coa, category, keyword, id",
      "SELECT exam_name, COUNT(id) AS ansa, SUM(mis) AS misa FROM qzrecord GROUP BY exam_name ORDER BY exam_name",
      "SELECT study_date, SUM(study_sec) / 60 AS studymin FROM gcount WHERE study_sec IS NOT NULL GROUP BY study_date",
      "SELECT * FROM qbnk WHERE id IN (SELECT id FROM qzrecord GROUP BY id, exam_name HAVING SUM(mis) >= 1) "
      "ORDER BY category_number, exam_name DESC, number",
      "SELECT * FROM qbnk WHERE id IN (1, 2, 3, 5, 8, 13, 21, 34)",
      "SELECT * FROM qbnk WHERE id NOT IN (SELECT id FROM qzrecord WHERE mis = 0)",
      "SELECT * FROM qbnk q WHERE EXISTS (SELECT id FROM qzrecord r WHERE r.id = q.id AND r.mis > 0)",
      "SELECT * FROM qbnk WHERE quest_state LIKE '%tax%' AND hantei = 'x' ORDER BY exam_name DESC, number",
      "SELECT * FROM qbnk WHERE exam_name LIKE 'R0_%' ESCAPE '!'",
      "SELECT * FROM qbnk WHERE number BETWEEN :lo AND :hi ORDER BY number",
      "SELECT id, CASE WHEN hantei = 'o' THEN 1 WHEN hantei = 'x' THEN 0 ELSE NULL END AS score FROM qbnk",
      "SELECT id, CASE hantei WHEN 'o' THEN 'right' WHEN 'x' THEN 'wrong' ELSE 'open' END AS verdict FROM qbnk",
      "SELECT CAST(number AS INTEGER) + 1, CAST(id AS VARCHAR(10)) FROM qbnk",
      "SELECT * FROM qbnk WHERE CAST(study_date AS INTEGER) = CAST(:today AS INTEGER) - 1 AND hantei = 'x'",
      "SELECT exam_name || ' ' || category AS title FROM qbnk WHERE ckmark = 'c'",
      "SELECT DISTINCT category_main, category FROM qbnk ORDER BY category_main, category",
      "SELECT COUNT(*) FROM qbnk WHERE category = :cat AND (hantei = 'o' OR hantei = 'x')",
      "SELECT MIN(number), MAX(number), AVG(number), SUM(correct) FROM qbnk WHERE exam_name = :exam",
      "SELECT x.category, x.n FROM (SELECT category, COUNT(*) AS n FROM qbnk GROUP BY category) x WHERE x.n > 10",
      "SELECT id FROM qbnk WHERE hantei = 'x' UNION SELECT id FROM qzrecord WHERE mis > 2",
      "SELECT id FROM qbnk UNION ALL SELECT id FROM gcount",
      "SELECT q.id, (SELECT COUNT(*) FROM qzrecord r WHERE r.id = q.id) AS tries FROM qbnk q",
      "SELECT * FROM qbnk WHERE id = :id AND (number * 2 - 1) / 3 >= -5 AND correct <> 0",
      "SELECT * FROM qbnk WHERE hantei IS NULL OR NOT ckmark = 'c'",
      "INSERT INTO qzrecord (id, exam_name, number, category, keyword, mis, ans, study_date) "
      "VALUES (:id, :exam, :num, :cat, :kw, :mis, :ans, :studied)",
      "INSERT INTO qzrecord (id, mis) VALUES (1, 0), (2, 1), (3, NULL)",
      "INSERT INTO gcount (id, study_sec, study_date) SELECT id, 0, study_date FROM qbnk WHERE hantei IS NULL",
      "UPDATE qbnk SET hantei = :nowhantei WHERE id = :nowid",
      "UPDATE qbnk SET ckmark = :nowckmark, study_date = :studied WHERE id = :nowid",
      "UPDATE qbnk SET correct = correct + 1, hantei = NULL WHERE id IN (SELECT id FROM qzrecord WHERE mis = 0)",
      "UPDATE qbnk SET number = CASE WHEN number > 100 THEN number - 100 ELSE number END WHERE category = :cat",
      "DELETE FROM qzrecord WHERE id = :id",
      "DELETE FROM gcount WHERE study_sec IS NULL OR study_sec < 0",
      "DELETE FROM qzrecord WHERE id NOT IN (SELECT id FROM qbnk)",
  };
  return statements;
}

const std::vector<std::string>& setB() {
  // Built by a lambda that runs once; these texts (quoted "qbnk:qzrecord" names, top 25) are only
  // run on our side, as BM_SqlitePrepare takes set A alone.
  static const std::vector<std::string> statements = [] {
    std::vector<std::string> s = {
        "select * from QBNK",
        "update QBNK set hantei=:nowhantei where id=:nowid",
        "update QBNK set study_date=:nowstudy_date where id=:nowid",
        "select * from qbnk order by category_number,keyword,id",
        "SELECT id,exam_name,number,category,keyword,count(id) as ansa,(count(id)-sum(mis)) as coa,sum(mis) as "
        "misa,(1-sum(mis)/count(id))*100 as corate FROM \"qbnk:qzrecord\" group by id,exam_name,number,category,"
        "keyword order by corate,coa,category,keyword,id",
        "SELECT category_number,category_main,category,count(id) as ansa,(count(id)-sum(mis)) as coa,sum(mis) as "
        "misa,round((1-sum(mis)/count(id))*100) as corate FROM \"qbnk:qzrecord\" group by category_number,"
        "category_main,category order by category_number",
        "SELECT study_date,count(id) as ansc,(count(id)-sum(mis)) as correctc,sum(mis) as misc,round(((count(id)-"
        "sum(mis))/count(id))*100) as crate,70 as pass  FROM \"qbnk:qzrecord\" group by study_date",
        "SELECT study_date,sum(study_sec)/60 as studymin FROM \"qbnk:gcount\" where study_sec is not null group by "
        "study_date",
        "SELECT * FROM qbnk WHERE (cast(current_date as integer)-cast(study_date as integer))>=3 and "
        "(cast(current_date as integer)-cast(study_date as integer))<=7 and hantei='x' order by exam_name desc,number",
        "SELECT top 25 *,rand() as key FROM qbnk WHERE id IN (SELECT id FROM \"qbnk:qzrecord\" group by id,"
        "exam_name,number,category,keyword HAVING sum(mis)>=1 ) order by key",
        "SELECT * FROM qbnk WHERE id IN (SELECT id FROM \"qbnk:qzrecord\" group by id,exam_name,number,category,"
        "keyword HAVING (1-sum(mis)/count(id))*100>=20 AND (1-sum(mis)/count(id))*100<40 ) order by "
        "category_number,exam_name desc,number ",
        "SELECT * FROM qbnk WHERE quest_state like '%tax%' and hantei is null order by exam_name desc,number ",
        "SELECT count(*)\r\nFROM qbnk\r\nWHERE category='law' \r\nand (hantei='o' or hantei='x') ",
        "SELECT * FROM qbnk WHERE id=:id ",
    };
    return s;
  }();
  return statements;
}

// Each byte becomes one UTF-16 unit, which matches the UTF-16 form only for ASCII text.
std::u16string widen(const std::string& aText) {
  return std::u16string(aText.begin(), aText.end());
}

// A count of zero or less gives an empty string.
std::string repeat(const std::string& aText, std::int64_t aCount) {
  std::string s;
  for (std::int64_t i = 0; i < aCount; ++i) s += aText;
  return s;
}

// Holds the SQL library initialized for its lifetime; each user declares it before its tokenizer,
// so the tokenizer is destroyed before nxSQLLibraryFinalize runs.
struct ModuleStart {
  ModuleStart() {
    nxSQLLibraryInitialize();
  }
  ~ModuleStart() {
    nxSQLLibraryFinalize();
  }
};

// What is done with a text after recognizing it.
enum class Step { Recognize, Replay, Build };

// Tokenizes and recognizes one text, then replays it or builds its tree
// when asked; False on any failure.
bool recognize(TnxSQLTokenizer& aTokenizer, const std::u16string& aText, Step aStep) {
  TTokenListPtr list;
  // The token list must outlive the parser built on it; both are locals, and the parser, declared
  // later, is destroyed first.
  if (!aTokenizer.Tokenize(aText.data(), std::int32_t(aText.size()), false, false, list)) return false;
  TnxOwned<TnxSQLParser> parser(platform::create<TnxSQLParser>(list.get()));
  if (!parser->Parse()) return false;
  if (aStep == Step::Replay) {
    TSqlCodeTrace trace(true);
    // Replay writes into the trace, and DoNotOptimize on its tokens keeps that work from being
    // dropped.
    parser->Replay(trace);
    benchmark::DoNotOptimize(trace.Tokens());
  } else if (aStep == Step::Build) {
    // nxSqlCompile throws EnxBaseException for statements it does not build; turning that into
    // false is how callers sort texts out of the Build lists, while other exception types still
    // propagate.
    try {
      TnxOwned<TnxSqlBlock> block = nxSqlCompile(*parser);
      benchmark::DoNotOptimize(block.get());
    } catch (const EnxBaseException&) {
      return false;
    }
  }
  return true;
}

// Build runs the statements whose trees are built ("texts" counts them);
// the other steps need every statement recognized.
void runOurs(benchmark::State& state, const std::vector<std::string>& aSet, Step aStep) {
  // The first pass is untimed: it checks each text once and keeps the accepted ones. For Build a
  // refused text is just left out; for the other steps one refusal ends the benchmark with an
  // error, so RatioReporter records no rate for it.
  const ModuleStart start;
  std::vector<std::u16string> texts;
  TnxOwned<TnxSQLTokenizer> tokenizer(platform::create<TnxSQLTokenizer>());
  for (const std::string& text : aSet) {
    const std::u16string t = widen(text);
    if (recognize(*tokenizer, t, aStep)) {
      texts.push_back(t);
    } else if (aStep != Step::Build) {
      state.SkipWithError(("not recognized: " + text).c_str());
      return;
    }
  }
  // Each iteration runs every kept text once.
  for (auto _ : state)
    for (const std::u16string& t : texts) benchmark::DoNotOptimize(recognize(*tokenizer, t, aStep));
  // kIsRate makes the library divide by elapsed time: for example 1,000 iterations of 40 texts in
  // 0.5 s give 80,000 statements per second.
  state.counters["statements"] =
      benchmark::Counter(double(state.iterations()) * double(texts.size()), benchmark::Counter::kIsRate);
  // Shows how many texts are left, which for Prepare is the number of trees built.
  state.counters["texts"] = double(texts.size());
}

// Each wrapper pairs one set with one step; main and the reporter find their results by the names
// given at registration.
void BM_Recognize(benchmark::State& state) { runOurs(state, setA(), Step::Recognize); }
void BM_RecognizeReplay(benchmark::State& state) { runOurs(state, setA(), Step::Replay); }
void BM_Prepare(benchmark::State& state) { runOurs(state, setA(), Step::Build); }
void BM_RecognizeApplication(benchmark::State& state) { runOurs(state, setB(), Step::Recognize); }
void BM_RecognizeReplayApplication(benchmark::State& state) { runOurs(state, setB(), Step::Replay); }
void BM_PrepareApplication(benchmark::State& state) { runOurs(state, setB(), Step::Build); }

// Opens an in-memory database and creates kTables in it; if opening or any table fails, db is left
// null, and callers must check it before use.
struct SqliteDb {
  sqlite3* db = nullptr;
  SqliteDb() {
    if (sqlite3_open(":memory:", &db) != SQLITE_OK) return;
    for (const char* ddl : kTables)
      if (sqlite3_exec(db, ddl, nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        db = nullptr;
        return;
      }
  }
  // sqlite3_close accepts a null handle, so a failed open is also released without harm.
  ~SqliteDb() { sqlite3_close(db); }
};

// Prepares each statement once untimed, so a statement SQLite refuses ends the run with its
// message instead of timing an error path.
void BM_SqlitePrepare(benchmark::State& state) {
  const SqliteDb s;
  if (!s.db) {
    state.SkipWithError("SQLite database not opened");
    return;
  }
  const std::vector<std::string>& texts = setA();
  for (const std::string& t : texts) {
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v2(s.db, t.c_str(), int(t.size()), &stmt, nullptr);
    // Finalizing a null statement is a no-op, which covers a prepare that failed.
    sqlite3_finalize(stmt);
    if (rc != SQLITE_OK) {
      state.SkipWithError(("SQLite did not prepare: " + t + ": " + sqlite3_errmsg(s.db)).c_str());
      return;
    }
  }
  // Each iteration prepares and finalizes every statement, so the time includes finalize.
  for (auto _ : state)
    for (const std::string& t : texts) {
      sqlite3_stmt* stmt = nullptr;
      benchmark::DoNotOptimize(sqlite3_prepare_v2(s.db, t.c_str(), int(t.size()), &stmt, nullptr));
      sqlite3_finalize(stmt);
    }
  state.counters["statements"] =
      benchmark::Counter(double(state.iterations()) * double(texts.size()), benchmark::Counter::kIsRate);
}

// One generated text per argument, recognized once per iteration. A parser
// whose memo outgrows glibc's mmap threshold (128 KB: an IN list of about 200
// items, or 29 nesting levels) gets its buffers from mmap afresh on every
// parse; where munmap is dear (virtual machines) that step shows in the series.
template <typename Make>
void runGrowth(benchmark::State& state, Make aMake) {
  // The text is generated once from the argument and checked once; only recognition is timed.
  const ModuleStart start;
  const std::u16string text = widen(aMake(state.range(0)));
  TnxOwned<TnxSQLTokenizer> tokenizer(platform::create<TnxSQLTokenizer>());
  if (!recognize(*tokenizer, text, Step::Recognize)) {
    state.SkipWithError("not recognized");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(recognize(*tokenizer, text, Step::Recognize));
  // Gives the library the size n that Complexity() fits the times against.
  state.SetComplexityN(state.range(0));
}

void BM_FromNesting(benchmark::State& state) {
  // For n = 2 the text is SELECT * FROM ((a JOIN b)).
  runGrowth(state, [](std::int64_t n) { return "SELECT * FROM " + repeat("(", n) + "a JOIN b" + repeat(")", n); });
}

void BM_ExpressionNesting(benchmark::State& state) {
  // For n = 2 the text is SELECT (1 + (1 + 1)) FROM t.
  runGrowth(state, [](std::int64_t n) { return "SELECT " + repeat("(1 + ", n) + "1" + repeat(")", n) + " FROM t"; });
}

void BM_InList(benchmark::State& state) {
  // The list holds n items, 0 to n - 1: n = 3 gives SELECT * FROM t WHERE a IN (0, 1, 2).
  runGrowth(state, [](std::int64_t n) {
    std::string s = "SELECT * FROM t WHERE a IN (0";
    for (std::int64_t i = 1; i < n; ++i) s += ", " + std::to_string(i);
    return s + ")";
  });
}

// main looks up rates by these names ("A/Recognize", "A/sqlite3_prepare_v2" and the rest), so a
// renamed benchmark silently shows as a zero rate there.
BENCHMARK(BM_Recognize)->Name("A/Recognize")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RecognizeReplay)->Name("A/RecognizeReplay")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Prepare)->Name("A/Prepare")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SqlitePrepare)->Name("A/sqlite3_prepare_v2")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RecognizeApplication)->Name("B/Recognize")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RecognizeReplayApplication)->Name("B/RecognizeReplay")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PrepareApplication)->Name("B/Prepare")->Unit(benchmark::kMicrosecond);
// The larger arguments reach beyond the memo size that the runGrowth comment names.
BENCHMARK(BM_FromNesting)->Name("Growth/FromNesting")->Arg(1)->Arg(2)->Arg(5)->Arg(10)->Arg(20)->Arg(30)->Arg(40)
    ->Unit(benchmark::kMicrosecond)->Complexity();
// 29 levels is the most the recognizer's fixed 350 marks allow; deeper text is a syntax error.
BENCHMARK(BM_ExpressionNesting)->Name("Growth/ExpressionNesting")->Arg(1)->Arg(2)->Arg(5)->Arg(10)->Arg(20)->Arg(29)
    ->Unit(benchmark::kMicrosecond)->Complexity();
// 125 lies below the roughly 200-item point of the mmap threshold, and the other arguments lie
// above it.
BENCHMARK(BM_InList)->Name("Growth/InList")->Arg(125)->Arg(250)->Arg(500)->Arg(1000)
    ->Unit(benchmark::kMicrosecond)->Complexity();

// ---- Set C: sqllogictest select1-5

struct SltLine {
  // First tab-separated field of the line; SltFile's name is this up to its first dot.
  std::string file;
  // True when the second field starts with those nine letters, so longer kinds such as "statement
  // ok" also count.
  bool setup;  // a "statement" line: creates or fills tables
  // Everything after the second tab, including any later tabs.
  std::string text;
};

// Reads the whole compressed file into memory in 64 KB chunks, stopping when gzread returns zero
// or an error, and then splits it into lines. A line with fewer than two tabs is skipped. A
// missing file gives an empty list, and then set C registers nothing.
std::vector<SltLine> readSlt() {
  std::vector<SltLine> lines;
  gzFile in = gzopen(NX_BENCH_DATA_DIR "/sqllogictest-select1-5.tsv.gz", "rb");
  if (!in) return lines;
  std::string all;
  char buffer[65536];
  for (int n; (n = gzread(in, buffer, sizeof buffer)) > 0;) all.append(buffer, std::size_t(n));
  gzclose(in);
  std::istringstream text(all);
  for (std::string line; std::getline(text, line);) {
    const std::size_t a = line.find('\t');
    const std::size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
    if (b == std::string::npos) continue;
    lines.push_back({line.substr(0, a), line.compare(a + 1, 9, "statement") == 0, line.substr(b + 1)});
  }
  return lines;
}

// Matches only all-upper or all-lower CREATE at the very start; mixed case or leading spaces do
// not match.
bool startsWithCreate(const std::string& aText) {
  return aText.size() >= 6 && (aText.compare(0, 6, "CREATE") == 0 || aText.compare(0, 6, "create") == 0);
}

// One file's statements that both sides accept, with SQLite's database
// holding the file's tables.
struct SltFile {
  // The file field up to its first dot, used in the C/<name>/ benchmark names.
  std::string name;
  // Each file gets its own database, so one file's tables cannot collide with another's.
  std::unique_ptr<SqliteDb> sqlite;
  // The texts, wide and built vectors are filled together in sltFiles: wide[i] is texts[i]
  // widened, and built keeps the wide texts whose trees were also built.
  std::vector<std::string> texts;
  std::vector<std::u16string> wide;
  std::vector<std::u16string> built;  // of wide, the texts whose trees are built
  // A text refused by both sides is counted in both refusal counters.
  std::size_t refusedByUs = 0;
  std::size_t refusedBySqlite = 0;
};

std::vector<std::unique_ptr<SltFile>>& sltFiles() {
  // Built once, on the first call from registerSetC before any benchmark runs. byName maps each
  // file field to its entry, while r keeps the files in the order they first appear.
  static std::vector<std::unique_ptr<SltFile>> files = [] {
    std::vector<std::unique_ptr<SltFile>> r;
    const std::vector<SltLine> lines = readSlt();
    const ModuleStart start;
    TnxOwned<TnxSQLTokenizer> tokenizer(platform::create<TnxSQLTokenizer>());
    std::map<std::string, SltFile*> byName;
    for (const SltLine& l : lines) {
      SltFile*& f = byName[l.file];
      if (!f) {
        r.push_back(std::make_unique<SltFile>());
        f = r.back().get();
        f->name = l.file.substr(0, l.file.find('.'));
        f->sqlite = std::make_unique<SqliteDb>();
      }
      // If a file's database failed to open, its lines are skipped and counted nowhere.
      if (!f->sqlite->db) continue;
      // Setup lines run before anything is prepared, so later statements find the tables and rows
      // they refer to.
      if (l.setup) sqlite3_exec(f->sqlite->db, l.text.c_str(), nullptr, nullptr, nullptr);
      // CREATE texts are run but not measured; preparing one again after it ran would be refused,
      // since its table now exists.
      if (startsWithCreate(l.text)) continue;
      sqlite3_stmt* stmt = nullptr;
      const int rc = sqlite3_prepare_v2(f->sqlite->db, l.text.c_str(), int(l.text.size()), &stmt, nullptr);
      sqlite3_finalize(stmt);
      // Replay is the acceptance test on our side; Build is tried only on texts both sides
      // accepted.
      const bool ours = recognize(*tokenizer, widen(l.text), Step::Replay);
      if (rc != SQLITE_OK) ++f->refusedBySqlite;
      if (!ours) ++f->refusedByUs;
      if (rc == SQLITE_OK && ours) {
        f->texts.push_back(l.text);
        f->wide.push_back(widen(l.text));
        if (recognize(*tokenizer, f->wide.back(), Step::Build)) f->built.push_back(f->wide.back());
      }
    }
    return r;
  }();
  return files;
}

void runSltOurs(benchmark::State& state, const SltFile* aFile, Step aStep) {
  const ModuleStart start;
  TnxOwned<TnxSQLTokenizer> tokenizer(platform::create<TnxSQLTokenizer>());
  // Build uses only the texts whose trees were built; acceptance was already checked in sltFiles,
  // so nothing is checked here.
  const std::vector<std::u16string>& texts = aStep == Step::Build ? aFile->built : aFile->wide;
  for (auto _ : state)
    for (const std::u16string& t : texts) benchmark::DoNotOptimize(recognize(*tokenizer, t, aStep));
  state.counters["statements"] =
      benchmark::Counter(double(state.iterations()) * double(texts.size()), benchmark::Counter::kIsRate);
}

void runSltSqlite(benchmark::State& state, const SltFile* aFile) {
  for (auto _ : state)
    for (const std::string& t : aFile->texts) {
      sqlite3_stmt* stmt = nullptr;
      // Prepares on the file's own database, which holds that file's tables.
      benchmark::DoNotOptimize(sqlite3_prepare_v2(aFile->sqlite->db, t.c_str(), int(t.size()), &stmt, nullptr));
      sqlite3_finalize(stmt);
    }
  state.counters["statements"] =
      benchmark::Counter(double(state.iterations()) * double(aFile->texts.size()), benchmark::Counter::kIsRate);
}

void registerSetC() {
  for (const std::unique_ptr<SltFile>& f : sltFiles()) {
    // Files with no text accepted by both sides get no benchmarks.
    if (f->texts.empty()) continue;
    // The captured pointer refers to an entry owned by the static vector, so it stays valid
    // through every run.
    const SltFile* file = f.get();
    benchmark::RegisterBenchmark(("C/" + f->name + "/Recognize").c_str(),
                                 [file](benchmark::State& s) { runSltOurs(s, file, Step::Recognize); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("C/" + f->name + "/RecognizeReplay").c_str(),
                                 [file](benchmark::State& s) { runSltOurs(s, file, Step::Replay); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("C/" + f->name + "/Prepare").c_str(),
                                 [file](benchmark::State& s) { runSltOurs(s, file, Step::Build); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("C/" + f->name + "/sqlite3_prepare_v2").c_str(),
                                 [file](benchmark::State& s) { runSltSqlite(s, file); })
        ->Unit(benchmark::kMillisecond);
  }
}

// Set C's ratios, per file and whole (whole: total statements over total
// time on each side).
void printSetC(std::map<std::string, double>& aRates) {
  std::printf("\nSet C (sqllogictest), time of ours / time of sqlite3_prepare_v2 (below 1: ours faster):\n");
  std::printf("  %-8s %9s %9s %9s %9s %14s %14s %14s\n", "file", "texts", "refused", "refused", "trees",
              "tok+recognize", "+replay", "+tree (prep.)");
  std::printf("  %-8s %9s %9s %9s %9s\n", "", "", "by us", "by SQLite", "built");
  double sqliteTime = 0, oursTime = 0, replayTime = 0, prepareTime = 0, sqliteBuiltTime = 0;
  for (const std::unique_ptr<SltFile>& f : sltFiles()) {
    const std::string base = "C/" + f->name + "/";
    // Names that are missing are added to the map as zero by operator[], which is why the map is
    // not const.
    const double sq = aRates[base + "sqlite3_prepare_v2"], ours = aRates[base + "Recognize"],
                 replay = aRates[base + "RecognizeReplay"], prepare = aRates[base + "Prepare"];
    // A file is left out if any of its four rates is missing or zero; a file with no built trees
    // also drops out, since its Prepare rate is zero.
    if (sq <= 0 || ours <= 0 || replay <= 0 || prepare <= 0) continue;
    const double n = double(f->texts.size()), built = double(f->built.size());
    // Statements divided by rate gives the seconds of one pass. Prepare is compared against
    // SQLite's time for the same number of statements at its average rate.
    sqliteTime += n / sq;
    oursTime += n / ours;
    replayTime += n / replay;
    prepareTime += built / prepare;
    sqliteBuiltTime += built / sq;
    // A rate ratio sq / ours equals a time ratio ours / SQLite: SQLite at 50,000 per second and
    // ours at 100,000 per second gives 0.50, with ours twice as fast.
    std::printf("  %-8s %9zu %9zu %9zu %9zu %14.2f %14.2f %14.2f\n", f->name.c_str(), f->texts.size(),
                f->refusedByUs, f->refusedBySqlite, f->built.size(), sq / ours, sq / replay, sq / prepare);
  }
  // If the three times are positive, at least one file passed with built texts, so both SQLite
  // sums are positive too.
  if (oursTime > 0 && replayTime > 0 && prepareTime > 0)
    std::printf("  %-8s %9s %9s %9s %9s %14.2f %14.2f %14.2f\n", "whole", "", "", "", "", oursTime / sqliteTime,
                replayTime / sqliteTime, prepareTime / sqliteBuiltTime);
}

// Keeps each completed run's statements rate under its benchmark name before the usual console
// output.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> statementsPerSecond;
  void ReportRuns(const std::vector<Run>& aRuns) override {
    for (const Run& run : aRuns) {
      auto it = run.counters.find("statements");
      // Runs that ended in error, or that have no statements counter, are not recorded.
      if (it != run.counters.end() && !run.error_occurred) statementsPerSecond[run.benchmark_name()] = it->second;
    }
    ConsoleReporter::ReportRuns(aRuns);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Initialize parses the benchmark flags first, so filters also apply to the set C benchmarks
  // registered next.
  benchmark::Initialize(&argc, argv);
  registerSetC();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& sps = reporter.statementsPerSecond;
  // Zero when this benchmark was filtered out or failed, and then the set A line is skipped.
  const double sqlite = sps["A/sqlite3_prepare_v2"];
  std::printf("\nStatements per second (SQLite %s):\n", sqlite3_libversion());
  for (const auto& [name, rate] : sps) std::printf("  %-24s %12.0f\n", name.c_str(), rate);
  if (sqlite > 0) {
    // These are rate ratios, ours over SQLite, so above 1 means ours is faster; this is the
    // reverse of set C's time ratios.
    std::printf("Set A, ours / sqlite3_prepare_v2: tokenize + recognize %.2f, tokenize + recognize + replay %.2f, "
                "+ tree (the statements built so far) %.2f\n",
                sps["A/Recognize"] / sqlite, sps["A/RecognizeReplay"] / sqlite, sps["A/Prepare"] / sqlite);
  }
  // Printed after every run, because printSetC reads the rates the reporter collected.
  printSetC(sps);
  benchmark::Shutdown();
  return 0;
}
