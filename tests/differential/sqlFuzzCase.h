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
  enum Kind : std::uint8_t { Update, Delete, InsertSelect } kind = Update;
  std::string table;
  std::vector<std::pair<std::string, TExprP>> sets;  // UPDATE
  TExprP where;                                      // UPDATE, DELETE
  std::vector<std::string> columns;                  // INSERT: the column list, or none
  TSelectP source;                                   // INSERT ... SELECT
};

std::string renderDml(const TDml& aDml, TDialect aDialect);

// What runs on a query besides the comparison with SQLite.
struct TOracles {
  TExprP tlp;          // TLP: the partitioning predicate
  bool norec = false;  // NoREC over the query's FROM and WHERE
  bool switches = false;  // SET $SQL$NO_HASH_JOIN / NO_MERGE_JOIN
  bool twin = false;   // the same query over the tables' copies without indices
};

struct TStep {
  enum Kind : std::uint8_t { Setup, Insert, Query, Dml } kind = Setup;
  std::string ours, lite;        // Setup
  bool oursOnly = false;         // Setup: the copies of the index oracle
  std::string table;             // Insert
  std::vector<TRowValues> rows;  // Insert
  TSelectP query;                // Query
  TOracles oracles;              // Query
  TDml dml;                      // Dml
};

struct TCase {
  std::uint64_t seed = 0;
  std::vector<TTable> tables;  // tables and views, in creation order
  std::vector<TStep> steps;
};

// The statement a step runs, in one dialect (Setup, Insert, Query, Dml).
std::string stepText(const TStep& aStep, TDialect aDialect);

}  // namespace sqlfuzz
