// The data-type clause of the tree builder: CAST, DECLARE, routine
// parameters and results, column definitions and type changes read it the
// same way. Also the collation clause (COLLATE or LOCALE with its compare
// flags) that string types, GROUP BY and ORDER BY items share. Family of the
// module nxSQLBuild.
//
// Both rules stay transparent (no rule builder): their steps land in the
// frame of the rule that holds them, and the readers below take them from
// that frame's step reader, positioned at the clause.
#pragma once

#include <cstdint>

#include "nxSQLBuild.h"
#include "nxllOwners.h"
#include "nxsdTypes.h"
#include "nxsqlCondExpCast.h"

// What a data-type clause gives. Start values: size 0, decimals 0, start
// and step 1, no locale, collation, code page, character set or flags.
struct TnxSqlDataTypeClause {
  TnxFieldType DataType = nxtInt32;
  std::int32_t Size = 0;
  std::int32_t Decimals = 0;
  std::int64_t AutoIncStart = 1;
  std::int64_t AutoIncStep = 1;
  std::int32_t Locale = 0;
  PTokenRecord CollationName = nullptr;
  std::int32_t Codepage = 0;
  PTokenRecord CharacterSet = nullptr;
  TnxOwned<TnxSqlCompareFlags> CompareFlags;  // only when COLLATE or LOCALE was written
};

// Reads the steps of one DataType clause from aSteps. The compare flags,
// when written, are made under aFlagsParent.
void nxSqlReadDataType(TSqlStepReader& aSteps, TnxSqlNode* aFlagsParent, TnxSqlDataTypeClause& aClause);

// Reads the steps of one Collation clause: the COLLATE token, or the LOCALE
// id (0 when absent), and a compare-flags node (made under aFlagsParent)
// only where one of the two clauses stands.
void nxSqlReadCollation(TSqlStepReader& aSteps, TnxSqlNode* aFlagsParent, PTokenRecord& aCollationName,
                        std::int32_t& aLocale, TnxOwned<TnxSqlCompareFlags>& aCompareFlags);

// The value of an unsigned integer literal token; one beyond aMax raises
// "Numeric value out of range: %s".
std::int64_t nxSqlTokenInteger(PTokenRecord aToken, std::int64_t aMax = 2147483647);
