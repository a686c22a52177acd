// The typed road of a comparison: operands that are stored columns are read
// straight from their table's current record buffer into typed values, an
// operand that never changes (hsvYes) is read once and kept typed, and the two
// are compared by the rules of nxSqlCompareByRelOp (integers exactly, = and
// <> of two doubles or two dates within the tolerance, mixed numbers by
// value, text ordinally or by the governing locale's collation, the trailing
// blanks of padded operands ignored, a NULL giving unknown) without a
// Variant per value. Family of the module nxsqlCondExp.
//
// It covers the operators = <> < <= > >= between integer, floating-point,
// date/time and character columns (8-bit ones decoded through their code
// page) and such constants. The comparison keeps the Variant road for
// anything else: Make answers null, and Evaluate answers False for a row it
// cannot read exactly (a NaN, a timestamp out of range, a table proxy that
// went away, a group walk that reads columns from an index key), after
// which the caller evaluates the row the Variant way.
//
// Life: made by the comparison at its type check, freed at its Unbind; it
// follows the record buffer its columns' table proxies stand on.
// Thread safety: used by the thread executing its statement only.
#pragma once

#include <cstdint>
#include <memory>

#include "nxsqlBase.h"
#include "nxsqlCondExp.h"

class TnxSqlSimpleExpression;
class TnxLocaleDescriptor;
class TnxSqlContext;

class TnxSqlTypedComparison {
 public:
  struct Operand;

  // Null when an operand is neither a plain stored column of a covered type
  // nor a constant, or neither is a column, or the operator is not covered.
  static std::unique_ptr<TnxSqlTypedComparison> Make(TnxSqlContext* Context, TnxSqlRelOp aRelOp,
                                                     TnxSqlSimpleExpression* aLeft, TnxSqlSimpleExpression* aRight,
                                                     TnxLocaleDescriptor* aLeftLocale,
                                                     TnxLocaleDescriptor* aRightLocale, bool aLeftPadded,
                                                     bool aRightPadded);
  ~TnxSqlTypedComparison();
  TnxSqlTypedComparison(const TnxSqlTypedComparison&) = delete;
  TnxSqlTypedComparison& operator=(const TnxSqlTypedComparison&) = delete;

  // The comparison's truth for the current row; False when the row must
  // take the Variant road. Operands are read left to right and the right
  // one is not read after a NULL, as the Variant road does.
  bool Evaluate(TnxSqlContext* Context, TnxSqlTriStateBool& aResult);

  // Off: Make answers null and Evaluate False, and the grouping reads its
  // aggregates' arguments through Variants too (the tests compare both
  // roads with it).
  static void SetEnabled(bool aOn);
  static bool Enabled();
  // The rows this thread's comparisons answered on the typed road.
  static std::int64_t Answered();

 private:
  TnxSqlTypedComparison();

  TnxSqlRelOp FRelOp = roNone;
  std::uint32_t FLocale = 0;
  std::uint32_t FFlags = 0;
  std::unique_ptr<Operand> FLeft;
  std::unique_ptr<Operand> FRight;
};
