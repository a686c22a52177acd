// How the random SQL tester compares results: rows as multisets, or, under
// ORDER BY, as a sequence of runs of equal sort keys (each run a multiset,
// so ties may come in any order); TOP keeps a window of such a sequence,
// where the run at its edge may be any part of the tied rows; rows whose
// order number keys a relative 1e-9 apart decide form one run. Integers
// compare exactly, other numbers within a relative 1e-9, texts exactly.
#pragma once

#include <string>
#include <vector>

#include "sqlFuzzEngines.h"

namespace sqlfuzz {

struct TOrderSpec {
  std::vector<int> keys;  // 0-based columns of the ORDER BY items
  int top = -1;           // rows kept, or -1
  int start = 1;          // the first kept row, 1-based
};

bool sameValue(const TValue& aLeft, const TValue& aRight);
bool sameRow(const TRow& aLeft, const TRow& aRight);
// Equal value for value, numbers exactly (our decimals by their digits):
// rows of one engine, such as the partitions of one query made distinct
// again (two results a relative 1e-9 apart are two rows there).
bool sameRowExactly(const TRow& aLeft, const TRow& aRight);
// Rows a relative 1e-12 apart, but not the same, as one (the first), on each
// side of a DISTINCT over decimal arithmetic: one exact decimal of ours may
// be two doubles on SQLite, and two exact values of ours (decimals, or
// SQLite's integers) that close one double. A row given twice stays twice.
std::vector<TRow> nearRowsAsOne(const std::vector<TRow>& aRows);
bool sameMultiset(std::vector<TRow> aLeft, std::vector<TRow> aRight);
// Every row of aSmall has its own equal row in aBig.
bool subMultiset(const std::vector<TRow>& aSmall, const std::vector<TRow>& aBig);
// Compares our rows with the reference's whole answer (without TOP) under
// aSpec; the empty text when they agree, else what differs.
std::string compareRows(const std::vector<TRow>& aOurs, const std::vector<TRow>& aFull, const TOrderSpec& aSpec);
// The rows as text, at most aMax of them.
std::string showRows(const std::vector<TRow>& aRows, std::size_t aMax = 12);

}  // namespace sqlfuzz
