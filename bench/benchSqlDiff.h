// Differential checks of query results against SQLite: the same SQL text
// runs on our engine (through a server statement: prepare, execute, read
// the cursor) and on an in-memory SQLite database; the results are compared
// as sorted multisets of rows ("v|v|...", NULL as "NULL", whole numbers
// without decimals). Each failing query is printed with both results.
//
// A check program makes one TSqlDiff, sets up its tables with Both(), adds
// queries with Check() and returns Finish(), which prints the closing line
// "N passed, N failed".
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "benchSqlServerSupport.h"
#include "nxsqlProxies.h"

class TSqlDiff {
 public:
  explicit TSqlDiff(const char* aTag) : fServer(aTag, 16) {
    benchCheck(sqlite3_open(":memory:", &fLite) == SQLITE_OK, "sqlite open");
  }
  ~TSqlDiff() { sqlite3_close(fLite); }
  TSqlDiff(const TSqlDiff&) = delete;
  TSqlDiff& operator=(const TSqlDiff&) = delete;

  // Both("INSERT INTO t VALUES ", "(1, 2)"): the pieces joined.
  void Both(const char* aHead, const char* aTail) {
    std::string text(aHead);
    text.append(aTail);
    Both(text);
  }
  // A statement both engines must accept (CREATE TABLE, INSERT, ...).
  void Both(const std::string& aText) {
    std::string ours, lite;
    std::vector<std::string> rows;
    const bool okOurs = RunOurs(aText, rows, ours);
    char* err = nullptr;
    const bool okLite = sqlite3_exec(fLite, aText.c_str(), nullptr, nullptr, &err) == SQLITE_OK;
    if (err) {
      lite = err;
      sqlite3_free(err);
    }
    if (!okOurs || !okLite) {
      std::printf("SETUP FAILED: %s\n  ours: %s\n  sqlite: %s\n", aText.c_str(), ours.c_str(), lite.c_str());
      ++fFailed;
    }
  }

  // Runs aText on both engines (aLiteText on SQLite when the dialects
  // differ) and compares the rows as multisets.
  bool Check(const std::string& aText, const std::string& aLiteText = std::string()) {
    std::vector<std::string> ours, lite;
    std::string oursError, liteError;
    const bool okOurs = RunOurs(aText, ours, oursError);
    const bool okLite = RunLite(aLiteText.empty() ? aText : aLiteText, lite, liteError);
    std::sort(ours.begin(), ours.end());
    std::sort(lite.begin(), lite.end());
    const bool same = okOurs && okLite && ours == lite;
    if (same) {
      ++fPassed;
      return true;
    }
    ++fFailed;
    std::printf("DIFFERS: %s\n", aText.c_str());
    if (!okOurs) std::printf("  ours failed: %s\n", oursError.c_str());
    if (!okLite) std::printf("  sqlite failed: %s\n", liteError.c_str());
    std::printf("  ours:  ");
    for (const std::string& r : ours) std::printf("[%s] ", r.c_str());
    std::printf("\n  sqlite: ");
    for (const std::string& r : lite) std::printf("[%s] ", r.c_str());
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
  static std::string Number(double aValue) {
    char buf[64];
    if (std::floor(aValue) == aValue && std::fabs(aValue) < 1e15)
      std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(aValue));
    else
      std::snprintf(buf, sizeof buf, "%.6g", aValue);
    return buf;
  }
  static std::string OurValue(const platform::Variant& v) {
    if (v.isNullOrEmpty()) return "NULL";
    if (v.isNumeric()) return Number(v.toDouble());
    if (v.type() == platform::varBoolean) return v.toBoolean() ? "1" : "0";
    return platform::toUtf8(v.toString());
  }

  bool RunOurs(const std::string& aText, std::vector<std::string>& aRows, std::string& aError) {
    TnxAbstractStatement* abstract = nullptr;
    if (fServer.db->StatementAlloc(abstract, 0) != 0) {
      aError = "statement alloc";
      return false;
    }
    struct FreeStatement {
      TnxAbstractStatement* s;
      ~FreeStatement() { TnxAbstractServerObject::Free(s); }
    } freeStatement{abstract};
    auto* s = platform::objectAs<TnxSqlStatement>(abstract);
    TnxOwned<TnxMemoryStream> prep(platform::create<TnxMemoryStream>());
    TnxResult code = s->ssPrepare(stQuery, platform::fromUtf8(aText), prep.get());
    TnxOwned<TnxMemoryStream> stream(platform::create<TnxMemoryStream>());
    TnxAbstractCursor* cursor = nullptr;
    if (code == 0) code = s->ssExec(cursor, omReadOnly, stream.get());
    if (code != 0) {
      aError = "code " + std::to_string(code);
      return false;
    }
    if (!cursor) return true;
    auto* proxyDb = nxAcquireDatabaseProxy(fServer.db, 0, dmDisabled);
    {
      TnxOwned<TnxSqlTableProxy> t(platform::create<TnxSqlTableProxy>(
          nullptr, proxyDb, platform::objectAs<TnxSqlAbstractCursor>(cursor), u"result", nxString(), somReadOnly,
          false));
      for (bool ok = t->First(); ok && !t->Eof(); ok = t->Next()) {
        std::string row;
        bool first = true;
        for (std::int32_t i = 0; i < t->FieldCount(); ++i) {
          if (t->FieldNC(i)->IsHidden()) continue;
          if (!first) row += '|';
          row += OurValue(t->FieldNC(i)->GetValue());
          first = false;
        }
        aRows.push_back(row);
      }
    }
    nxReleaseDatabaseProxy(proxyDb);
    return true;
  }

  bool RunLite(const std::string& aText, std::vector<std::string>& aRows, std::string& aError) {
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(fLite, aText.c_str(), -1, &q, nullptr) != SQLITE_OK) {
      aError = sqlite3_errmsg(fLite);
      return false;
    }
    int rc;
    while ((rc = sqlite3_step(q)) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(q); ++i) {
        if (i) row += "|";
        switch (sqlite3_column_type(q, i)) {
          case SQLITE_NULL: row += "NULL"; break;
          case SQLITE_INTEGER: row += std::to_string(sqlite3_column_int64(q, i)); break;
          case SQLITE_FLOAT: row += Number(sqlite3_column_double(q, i)); break;
          default: row += reinterpret_cast<const char*>(sqlite3_column_text(q, i)); break;
        }
      }
      aRows.push_back(row);
    }
    if (rc != SQLITE_DONE) aError = sqlite3_errmsg(fLite);
    sqlite3_finalize(q);
    return rc == SQLITE_DONE;
  }

  BenchSqlServer fServer;
  sqlite3* fLite = nullptr;
  int fPassed = 0;
  int fFailed = 0;
};
