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
#include <string>
#include <vector>

#include "sqlFuzzAst.h"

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
  bool operator==(const TMemory&) const = default;
};

struct TStep {
  enum Kind : std::uint8_t { Setup, Insert, Query, Dml } kind = Setup;
  std::string ours, lite;        // Setup
  bool oursOnly = false;         // Setup: the copies of the index oracle, and routines
  bool routine = false;          // Setup, ours only: CREATE FUNCTION / PROCEDURE
  std::string call;              // Query: what ours runs instead (CALL of a procedure)
  std::string table;             // Insert
  std::vector<TRowValues> rows;  // Insert
  TSelectP query;                // Query
  TOracles oracles;              // Query
  TDml dml;                      // Dml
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
