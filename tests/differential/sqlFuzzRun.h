// Runs the steps of a case on both engines and checks each query with the
// oracles:
//   sqlite   the same query on SQLite (the rows, or the failure of one side);
//   tlp      ternary logic partitioning: Q equals Q WHERE p, Q WHERE NOT p
//            and Q WHERE p IS UNKNOWN together (for DISTINCT, GROUP BY and
//            aggregates through their combining step);
//   norec    the count of Q WHERE p equals SUM(CASE WHEN p THEN 1 ELSE 0 END)
//            over Q's FROM;
//   no-hash-join, no-merge-join
//            the query with "SET $SQL$NO_HASH_JOIN = 1" or
//            "SET $SQL$NO_MERGE_JOIN = 1" in front gives our default answer;
//   index    the query over copies of the tables without indices gives the
//            same answer;
//   kept     a statement prepared once and run again after changes between
//            its runs answers as a fresh preparation of its text with the
//            same values (sqlFuzzKept.cpp).
// A data change runs on both engines; its count of changed rows and a full
// read of its table must agree.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sqlFuzzCase.h"
#include "sqlFuzzCompare.h"
#include "sqlFuzzEngines.h"

namespace sqlfuzz {

struct TFinding {
  std::size_t step = 0;   // the failing step
  std::string oracle;     // sqlite, tlp, norec, no-hash-join, no-merge-join, index, crash, timeout
  std::string signature;  // what kind of difference, stable under reduction
  std::string detail;     // both answers
};

struct TStats {
  std::int64_t cases = 0;
  std::int64_t queries = 0;   // query and data change steps run
  std::int64_t refused = 0;   // statements both engines refused
  std::map<std::string, std::int64_t> checks;  // per oracle
  void Add(const TStats& aOther);
};

// Told before and after each statement of our engine (the worker's CPU
// time limit).
class TStatementHook {
 public:
  virtual ~TStatementHook() = default;
  virtual void Before(std::size_t aStep) = 0;
  virtual void After() = 0;
};

class TRunner {
 public:
  TRunner(TOurEngine& aOurs, TLiteEngine& aLite, TStats& aStats, TStatementHook* aHook)
      : fOurs(aOurs), fLite(aLite), fStats(aStats), fHook(aHook) {}

  // Runs the case on fresh databases; the findings, at most one per step.
  // A setup step on which the engines disagree ends the case.
  std::vector<TFinding> RunCase(const TCase& aCase);
  // Runs steps 0 .. aStep - 1 as they are and checks step aStep with the one
  // oracle aOracle; the finding when it still fails.
  std::optional<TFinding> Check(const TCase& aCase, std::size_t aStep, const std::string& aOracle);
  // Writes each statement both engines refuse to stderr (a generator's
  // mistake, most of the time).
  void ShowRefused(bool aShow) { fShowRefused = aShow; }

 private:
  // Runs one step; with aOnly, checks only that oracle.
  std::optional<TFinding> Step(const TCase& aCase, std::size_t aStep, const std::string* aOnly, bool& aStop);
  std::optional<TFinding> QueryStep(const TStep& aStep, std::size_t aIndex, const std::string* aOnly);
  std::optional<TFinding> DmlStep(const TStep& aStep, std::size_t aIndex);
  std::optional<TFinding> ParamsCheck(const TSelect& aQuery, std::size_t aIndex);
  std::optional<TFinding> FulltextStep(const TFulltext& aFulltext, std::size_t aIndex);
  std::optional<TFinding> KeptStep(const TKept& aKept, std::size_t aIndex);  // sqlFuzzKept.cpp
  std::optional<TFinding> TransactionStep(const TDml& aDml, std::size_t aIndex);
  std::optional<TFinding> ReadBoth(const std::string& aTable, std::size_t aIndex, const std::string& aWhen);
  TOutcome Ours(const std::string& aSql, std::size_t aStep, bool aLive = false);
  void Refused(const std::string& aSql, const TOutcome& aOurs, const TOutcome& aLite);

  TOurEngine& fOurs;
  TLiteEngine& fLite;
  TStats& fStats;
  TStatementHook* fHook;
  bool fShowRefused = false;
  bool fGaveUp = false;  // SQLite stopped a data change at its work limit
};

// Does SQLite run the case's steps up to aStep and accept aStep? (A crash's
// reduced repro stays a statement both engines define.)
bool liteAccepts(const TCase& aCase, std::size_t aStep);

// A failure on one side only, or the rows' difference (aOurs against
// aOther, named aOtherName, under aSpec).
std::optional<TFinding> compareOutcomes(std::size_t aStep, const std::string& aOracle, const TOutcome& aOurs,
                                        const TOutcome& aOther, const TOrderSpec& aSpec, const char* aOtherName);

// What an error message says, without positions, numbers and quoted SQL.
std::string errorShape(const std::string& aMessage);

}  // namespace sqlfuzz
