// One case of the random SQL tester: a schema, its data and a list of
// checks, as steps that run in order on fresh databases of both engines.
//
// A setup step (CREATE TABLE, CREATE INDEX, CREATE VIEW, INSERT) must give
// the same verdict on both engines. A query step is checked against SQLite
// and, as its oracles say, against our engine's own answers to equivalent
// queries. A data change step runs on both engines and is followed by a full
// read of the table it changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sqlFuzzAst.h"
#include "sqlFuzzEngines.h"

namespace sqlfuzz {

struct TDml {
  // LiveDelete: ours opens source (SELECT * FROM table a1 WHERE ...) as a
  // live result cursor and deletes each of its rows through it; SQLite runs
  // DELETE with that WHERE.
  enum Kind : std::uint8_t { Update, Delete, InsertSelect, LiveDelete } kind = Update;
  std::string table;
  std::vector<std::pair<std::string, TExprP>> sets;  // UPDATE
  TExprP where;                                      // UPDATE, DELETE
  std::vector<std::string> columns;                  // INSERT: the column list, or none
  TSelectP source;                                   // INSERT ... SELECT, LiveDelete
  // Inside a transaction: 0 none, 1 then COMMIT, 2 then ROLLBACK. The table
  // is read inside, after aFailing (a statement both engines refuse, or
  // empty) and after the end.
  int txn = 0;
  std::string failing;
};

std::string renderDml(const TDml& aDml, TDialect aDialect);
// A transaction that ends with COMMIT and has no failing statement reads
// its table before the COMMIT: the text's rows are that read's (the last
// result of a text is its answer; before a ROLLBACK the read's result
// table, filled inside the transaction, would be rolled back with it).
bool readsInside(const TDml& aDml);

// What runs on a query besides the comparison with SQLite.
struct TOracles {
  TExprP tlp;          // TLP: the partitioning predicate
  bool norec = false;  // NoREC over the query's FROM and WHERE
  bool switches = false;  // SET $SQL$NO_HASH_JOIN / NO_MERGE_JOIN
  bool twin = false;   // the same query over the tables' copies without indices
  bool again = false;  // the same text once more (through the kept tree)
  bool rerun = false;  // a text run before, now after data changes: against SQLite
  bool params = false; // prepared once with its marked literals as parameters, run with several values
  bool grouping = false;  // grouping by hash off, accumulation off, a small hash memory limit
  bool live = false;   // opened as a live result cursor
  // The query is SELECT * FROM table WHERE p: ours reads the table's cursor
  // with p as its SQL filter instead.
  bool filter = false;
};

// The memory a case's engine gets: small settings make sorts, grouping,
// hash joins and result tables pass their limits.
struct TMemory {
  int maxRam = 16;                   // the engine's MaxRAM (MB)
  std::uint64_t groupHashLimit = 0;  // grouping by hash (bytes); 0: the default
  int tempStore = 0;                 // the engine's TempStoreSize (MB); 0: the default
  bool operator==(const TMemory&) const = default;
};

// One word of a full-text search: [NOT] [STARTS WITH] 'word' (or the word
// as 'left' || 'right').
struct TSearchWord {
  std::string word;
  bool negated = false;
  bool prefix = false;
  bool split = false;
};

// SELECT Loc FROM table WHERE CONTAINS(Tokens, terms) [AND Loc > above]:
// an OR of terms, each an AND of words.
struct TSearch {
  std::vector<std::vector<TSearchWord>> terms;
  int above = -1;
};

// A change of a full-text table's rows between two rounds of searches.
struct TFulltextChange {
  enum Kind : std::uint8_t { Insert, Update, Delete } kind = Insert;
  int loc = 0;
  std::optional<std::string> words;  // Insert, Update; none: NULL
};

// A full-text step, ours only (no peer has our tokenizer): a table of its
// own (Loc, Words) made through the dictionary, whose full-text index
// "Tokens" splits Words at blanks; made with the index and then filled, or
// filled and then given the index. Each search's rows against the model's
// words, then the changes and the searches once more.
struct TFulltext {
  std::string table;
  bool indexFirst = true;
  std::vector<std::pair<int, std::optional<std::string>>> rows;
  std::vector<TSearch> searches;
  std::vector<TFulltextChange> changes;
};

std::string renderSearch(const std::string& aTable, const TSearch& aSearch);
std::string fulltextRowsText(const TFulltext& aFulltext);
std::string renderFulltextChange(const std::string& aTable, const TFulltextChange& aChange);
// The Loc values a search finds in the rows, by the model of the words.
std::vector<int> modelSearch(const std::vector<std::pair<int, std::optional<std::string>>>& aRows,
                             const TSearch& aSearch);

// One action of a kept-statement step.
struct TKeptAction {
  enum Kind : std::uint8_t {
    Both,      // a statement on both engines (a change of the schema or the rows)
    Run,       // the kept statement with values, against a fresh one (and SQLite)
    Begin,     // the database's transaction starts (ours)
    Rollback,  // and is rolled back
    Held,      // the kept statement run, its cursor read after a rollback
    Swap,      // the second database becomes the current one, or the first again
  } kind = Run;
  std::string ours, lite;  // Both
  std::vector<TValue> values;  // Run, Held
  bool portable = true;        // Run: SQLite answers the same (its schema is ours)
};

// A statement prepared once and run again after changes between its runs:
// each run must answer as a fresh preparation of the same text with the
// same values, a refusal as the same refusal. Its own tables (k0 ...).
struct TKept {
  std::string text;  // ours, with "?" markers
  std::string lite;  // SQLite's text
  std::string table; // a data change: the table read after each run
  // A data change: the statements that give its table the rows it had
  // before the change (each run, fresh and kept, starts from them).
  std::vector<std::string> restore;
  std::string road;  // what changes between the runs (a road of the quick pass)
  std::vector<TKeptAction> actions;
};

// The statements of a kept step as a repro shows them.
std::string keptText(const TKept& aKept);

struct TStep {
  enum Kind : std::uint8_t { Setup, Insert, Query, Dml, Fulltext, Kept } kind = Setup;
  std::string ours, lite;        // Setup
  bool oursOnly = false;         // Setup: the copies of the index oracle, and routines
  bool routine = false;          // Setup, ours only: CREATE FUNCTION / PROCEDURE
  std::string call;              // Query: what ours runs instead (CALL of a procedure)
  std::string table;             // Insert
  std::vector<TRowValues> rows;  // Insert
  TSelectP query;                // Query
  TOracles oracles;              // Query
  TDml dml;                      // Dml
  TFulltext fulltext;            // Fulltext
  TKept kept;                    // Kept
};

struct TCase {
  std::uint64_t seed = 0;
  std::vector<TTable> tables;  // tables and views, in creation order
  TMemory memory;
  std::vector<TStep> steps;
};

// The statement a step runs, in one dialect (Setup, Insert, Query, Dml).
std::string stepText(const TStep& aStep, TDialect aDialect);

}  // namespace sqlfuzz
