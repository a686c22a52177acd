// The two engines of the random SQL tester, both driven by SQL text in one
// process: ours through the server statement the client uses (prepare,
// execute, read the result cursor), on an in-memory file system; SQLite
// through sqlite3_prepare_v2/step on an in-memory database.
//
// Values come back in one neutral form (TValue): NULL, an integer, a real
// number or a text (dates as "YYYY-MM-DD", Booleans as 0 and 1), so the
// comparison never depends on how each engine types a result column.
//
// Life: TOurEngine starts the SQL library, a server engine and a session;
// Fresh() gives every case a database folder of its own, and every few
// hundred cases the whole engine (and its file system) is made anew, so
// what one case leaves behind never reaches a later one. Not thread safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;
class TnxAbstractCursor;
class TStream;

namespace sqlfuzz {

struct TValue {
  enum Kind : std::uint8_t { Null, Int, Real, Text };
  Kind kind = Null;
  std::int64_t i = 0;
  double r = 0;
  std::string s;
  // A reference number computed in doubles: how far an exact answer may
  // lie from it (set where decimal arithmetic cancels, else 0).
  double slack = 0;
  // Our decimal's exact digits (trailing fraction zeros dropped), where a
  // double would make two values one; empty for every other value.
  std::string exact;
  // How a parameter binds: a text as an ANSI string instead of a wide one,
  // a NULL without a type (an untyped string) instead of an INTEGER's.
  bool narrow = false;

  static TValue null() { return {}; }
  static TValue integer(std::int64_t aValue) {
    TValue v;
    v.kind = Int;
    v.i = aValue;
    return v;
  }
  static TValue real(double aValue) {
    TValue v;
    v.kind = Real;
    v.r = aValue;
    return v;
  }
  static TValue text(std::string aValue) {
    TValue v;
    v.kind = Text;
    v.s = std::move(aValue);
    return v;
  }
  bool isNumber() const { return kind == Int || kind == Real; }
  double number() const { return kind == Int ? double(i) : r; }
  // "NULL", digits (our decimal's exact ones), %.17g or the text in single quotes.
  std::string show() const;
};

using TRow = std::vector<TValue>;

// What one statement answered.
struct TOutcome {
  bool ok = false;
  std::string error;       // the failure text when not ok
  std::vector<TRow> rows;  // in the engine's order
  std::int64_t changed = -1;  // rows affected by a data change, when told
  bool gaveUp = false;        // SQLite stopped at its work limit: no answer
  bool live = false;          // ours: the result is a live cursor on the base table
  // Ours: per column, the width of a fixed-length text column (0 for any
  // other), whose trailing blanks the client pads up to that width.
  std::vector<std::int32_t> widths;
};

// aOutcome's texts in fixed-length columns padded to their width, as the
// client reads them: two roads may store such a text with or without its
// trailing blanks.
TOutcome asTheClientReads(TOutcome aOutcome);

// As the platform's UTF-8 conversion, but a lone surrogate is written as its
// three bytes instead of failing (messages that quote a hostile text).
std::string looseUtf8(std::u16string_view aText);

// The values of one execution of a prepared statement, in parameter order.
using TParams = std::vector<TValue>;

class TOurEngine {
 public:
  TOurEngine();
  ~TOurEngine();
  TOurEngine(const TOurEngine&) = delete;
  TOurEngine& operator=(const TOurEngine&) = delete;

  // An empty database for the next case, on an engine of aMaxRam MB (made
  // anew when the running one has another size), grouping by hash within
  // aGroupHashLimit bytes (0: the default).
  // aTempStore: the engine's TempStoreSize (MB; above 0 the engine keeps a
  // temporary storage).
  void Fresh(int aMaxRam = 16, std::uint64_t aGroupHashLimit = 0, int aTempStore = 0);
  // aLive: asks for a live result cursor (opened read-write).
  TOutcome Run(const std::string& aSql, bool aLive = false);
  // Opens aSql as a live result cursor and deletes every row it shows
  // through it (changed: the rows deleted); nothing when the engine gives
  // no live cursor (live false).
  TOutcome DeleteLive(const std::string& aSql);
  // The rows of aTable's cursor (a live SELECT * FROM aTable) with the SQL
  // filter aFilter.
  TOutcome ReadFiltered(const std::string& aTable, const std::string& aFilter);
  // The text as a client sends it (UTF-16, lone surrogates and all); with
  // aParams, their values are set (even none) before the run. Every field of
  // every row is read, hidden ones too (rows counted in changed; the first
  // row's visible values kept). An exception that leaves the client API leaves this too.
  TOutcome RunText(const std::u16string& aSql, const TParams* aParams);
  // Prepares aSql once and runs it with each set of values ("?" marks).
  std::vector<TOutcome> RunPrepared(const std::string& aSql, const std::vector<TParams>& aRuns);
  // A statement kept over the next calls (a client's prepared statement):
  // its number, or -1 when the text is refused (aError the failure).
  int Keep(const std::string& aSql, std::string& aError);
  // Runs a kept statement with aValues; aBetween (when given) runs after
  // the execution and before its cursor is read (a held cursor).
  TOutcome RunKept(int aKept, const TParams& aValues, const std::function<void()>& aBetween = {});
  // aSql with aValues sent as a client sends a text it does not prepare
  // (StatementExecDirect: a statement made and freed by the call).
  TOutcome RunSent(const std::string& aSql, const TParams& aValues);
  // The database's transaction (not one of a statement text).
  std::string StartTransaction();
  std::string Rollback();
  // Makes a second database of the session the current one, or the first
  // one again (made at the first call, kept until the next Fresh).
  void SwapDatabase();
  // Makes aTable (Loc, a unique 32-bit location; Words, a wide text)
  // through the dictionary, with aIndexed its full-text index: the words of
  // Words split at blanks, kept in the main index "Tokens". The failure
  // text, or empty.
  std::string MakeFulltextTable(const std::string& aTable, bool aIndexed);
  // Gives a table MakeFulltextTable made without it the full-text index,
  // by restructuring the filled table.
  std::string AddFulltextIndex(const std::string& aTable);
  // The grouping switches (process-wide; the worker is a process of its
  // own): grouping by hash, accumulation, the hash memory limit (0: the
  // case's own).
  void SetGrouping(bool aHash, bool aAccumulate, std::uint64_t aHashLimit);

 private:
  struct TState;
  void Start();
  void Stop();
  void ApplyGrouping();
  // After a successful execution: the rows a change touched, or the result's rows.
  TOutcome ReadExecuted(TnxAbstractCursor* aCursor, TStream& aStream, TOutcome aOut);
  TOutcome Read(TnxAbstractCursor* aCursor, TOutcome aOut);
  void FreeKept();
  void ReadEveryField(TnxAbstractCursor* aCursor, TOutcome& aOut);
  std::unique_ptr<TState> fState;
  int fCasesSinceStart = 0;
  int fFolder = 0;
  int fMaxRam = 16;
  int fTempStore = 0;
  std::uint64_t fDefaultGroupLimit = 0;
  std::uint64_t fCaseGroupLimit = 0;
  bool fGroupByHashing = true;
  bool fGroupByAccumulating = true;
  std::uint64_t fGroupLimit = 0;
};

class TLiteEngine {
 public:
  TLiteEngine();
  ~TLiteEngine();
  TLiteEngine(const TLiteEngine&) = delete;
  TLiteEngine& operator=(const TLiteEngine&) = delete;

  void Fresh();
  // Runs aSql; a statement that takes more than a fixed number of SQLite's
  // virtual machine steps is stopped (gaveUp): a count, not a clock, so the
  // outcome never depends on the machine.
  TOutcome Run(const std::string& aSql);
  std::vector<TOutcome> RunPrepared(const std::string& aSql, const std::vector<TParams>& aRuns);
  // Runs aSql with every optimisation of SQLite's planner off: where its
  // answer differs from Run's, SQLite contradicts itself.
  TOutcome RunPlain(const std::string& aSql);
  // Makes a second in-memory database the current one, or the first one
  // again (the second is made empty at the first call after Fresh).
  void SwapDatabase();
  // Does SQLite accept aSql (prepare only)?
  bool Prepares(const std::string& aSql);

 private:
  // Steps a prepared statement to its end.
  TOutcome Step(sqlite3_stmt* aStatement);
  sqlite3* fDb = nullptr;
  sqlite3* fOther = nullptr;
  std::int64_t fProgress = 0;  // progress callbacks of the running statement
};

}  // namespace sqlfuzz
