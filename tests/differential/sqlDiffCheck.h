// Hand-written differential checks of query results against SQLite: the
// same SQL text runs on our engine (through the server statement the client
// uses) and on an in-memory SQLite database (sqlFuzzEngines.h); the results
// are compared as sorted multisets of rows ("v|v|...", NULL as "NULL", whole
// numbers without decimals). Each failing query is printed with both
// results.
//
// A check program makes one TSqlDiff, sets up its tables with Both(), adds
// queries with Check() and returns Finish(), which prints the closing line
// "N passed, N failed".
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "sqlFuzzEngines.h"

class TSqlDiff {
 public:
  explicit TSqlDiff(const char* /*aTag*/) { fOurs.Fresh(); }
  TSqlDiff(const TSqlDiff&) = delete;
  TSqlDiff& operator=(const TSqlDiff&) = delete;

  // Both("INSERT INTO t VALUES ", "(1, 2)"): the pieces joined.
  void Both(const char* aHead, const char* aTail) { Both(std::string(aHead) + aTail); }
  // A statement both engines must accept (CREATE TABLE, INSERT, ...).
  void Both(const std::string& aText) {
    const sqlfuzz::TOutcome ours = fOurs.Run(aText);
    const sqlfuzz::TOutcome lite = fLite.Run(aText);
    if (!ours.ok || !lite.ok) {
      std::printf("SETUP FAILED: %s\n  ours: %s\n  sqlite: %s\n", aText.c_str(), ours.error.c_str(),
                  lite.error.c_str());
      ++fFailed;
    }
  }

  // Runs aText on both engines (aLiteText on SQLite when the dialects
  // differ) and compares the rows as multisets.
  bool Check(const std::string& aText, const std::string& aLiteText = std::string()) {
    const sqlfuzz::TOutcome ours = fOurs.Run(aText);
    const sqlfuzz::TOutcome lite = fLite.Run(aLiteText.empty() ? aText : aLiteText);
    std::vector<std::string> oursRows = Rows(ours), liteRows = Rows(lite);
    std::sort(oursRows.begin(), oursRows.end());
    std::sort(liteRows.begin(), liteRows.end());
    if (ours.ok && lite.ok && oursRows == liteRows) {
      ++fPassed;
      return true;
    }
    ++fFailed;
    std::printf("DIFFERS: %s\n", aText.c_str());
    if (!ours.ok) std::printf("  ours failed: %s\n", ours.error.c_str());
    if (!lite.ok) std::printf("  sqlite failed: %s\n", lite.error.c_str());
    std::printf("  ours:  ");
    for (const std::string& r : oursRows) std::printf("[%s] ", r.c_str());
    std::printf("\n  sqlite: ");
    for (const std::string& r : liteRows) std::printf("[%s] ", r.c_str());
    std::printf("\n");
    return false;
  }

  // Prints the closing line; the exit code of the check program.
  int Finish() const {
    std::printf("%d passed, %d failed\n", fPassed, fFailed);
    return fFailed == 0 ? 0 : 1;
  }

 private:
  // Whole numbers without decimals, others as %.6g.
  static std::string Text(const sqlfuzz::TValue& aValue) {
    char buf[64];
    switch (aValue.kind) {
      case sqlfuzz::TValue::Null:
        return "NULL";
      case sqlfuzz::TValue::Int:
        return std::to_string(aValue.i);
      case sqlfuzz::TValue::Real:
        if (std::floor(aValue.r) == aValue.r && std::fabs(aValue.r) < 1e15)
          std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(aValue.r));
        else
          std::snprintf(buf, sizeof buf, "%.6g", aValue.r);
        return buf;
      case sqlfuzz::TValue::Text:
        break;
    }
    return aValue.s;
  }
  static std::vector<std::string> Rows(const sqlfuzz::TOutcome& aOutcome) {
    std::vector<std::string> rows;
    for (const sqlfuzz::TRow& r : aOutcome.rows) {
      std::string row;
      for (std::size_t i = 0; i < r.size(); ++i) row += (i ? "|" : "") + Text(r[i]);
      rows.push_back(row);
    }
    return rows;
  }

  sqlfuzz::TOurEngine fOurs;
  sqlfuzz::TLiteEngine fLite;
  int fPassed = 0;
  int fFailed = 0;
};
