// Hand-written differential checks of query results against SQLite: the
// same SQL text runs on our engine (through the server statement the client
// uses) and on an in-memory SQLite database (sqlFuzzEngines.h); the results
// are compared as sorted multisets of rows ("v|v|...", NULL as "NULL", whole
// numbers without decimals). Each failing query is printed with both
// results.
//
// A check program makes one TSqlDiff, sets up its tables with Both(), adds
// queries with Check() (CheckLive(), CheckFiltered()) and returns Finish(), which prints the closing line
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
    return Compare(aText, fOurs.Run(aText), fLite.Run(aLiteText.empty() ? aText : aLiteText));
  }

  // aText opened as a live result cursor (read-write) on ours; a result our
  // engine does not make live fails the check.
  bool CheckLive(const std::string& aText) {
    sqlfuzz::TOutcome ours = fOurs.Run(aText, true);
    if (ours.ok && !ours.live) {
      ours.ok = false;
      ours.error = "the result is not live";
    }
    return Compare(aText + " (live)", ours, fLite.Run(aText));
  }

  // aTable's cursor with the SQL filter aFilter against SQLite's WHERE.
  bool CheckFiltered(const std::string& aTable, const std::string& aFilter) {
    return Compare(aTable + " filtered by " + aFilter, fOurs.ReadFiltered(aTable, aFilter),
                   fLite.Run("SELECT * FROM " + aTable + " WHERE " + aFilter));
  }

  // Deletes the rows of aTable that aWhere selects through a live cursor on
  // ours, with DELETE on SQLite; the tables must agree afterwards.
  bool CheckLiveDelete(const std::string& aTable, const std::string& aWhere) {
    sqlfuzz::TOutcome ours = fOurs.DeleteLive("SELECT * FROM " + aTable + " WHERE " + aWhere);
    const sqlfuzz::TOutcome lite = fLite.Run("DELETE FROM " + aTable + " WHERE " + aWhere);
    if (ours.ok && !ours.live) {
      ours.ok = false;
      ours.error = "the result is not live";
    }
    if (!ours.ok || !lite.ok) return Compare("live delete from " + aTable + " where " + aWhere, ours, lite);
    return Check("SELECT * FROM " + aTable);
  }

 private:
  bool Compare(const std::string& aText, const sqlfuzz::TOutcome& ours, const sqlfuzz::TOutcome& lite) {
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


 public:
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
