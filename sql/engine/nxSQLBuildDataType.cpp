/*
 * Turns the parse steps of a column data-type clause into a field type with its size, decimals,
 * character set, codepage, collation and compare flags. nxSqlReadDataType resets the clause, then
 * follows the reader's alternatives into helpers for exact numerics, character strings and
 * national strings, or handles dates, booleans, blobs and the rest inline. Each helper reads
 * Token, Option, Alternative and Code steps in the grammar's order, so a call can never be skipped
 * or reordered. Numbers in the clause go through nxSqlTokenInteger, and string types then read an
 * optional collation through nxSqlReadCollation.
 */
#include "nxSQLBuildDataType.h"

#include "nxsqlBase.h"

// Builds the value one decimal digit at a time and throws on any non-digit or on going past aMax;
// empty text gives 0. With aMax 127, "128" reaches v = 12 and d = 8, and 12 > (127 - 8) / 10 = 11
// throws, while "127" passes since 12 > 12 is false.
std::int64_t nxSqlTokenInteger(PTokenRecord aToken, std::int64_t aMax) {
  const nxString text = TokenRecToStr(aToken);
  std::int64_t v = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') throw EnxInternalSQLException(u"Numeric value out of range: %s", {text});
    const std::int64_t d = c - u'0';
    // Checked before the step: the step itself must never overflow.
    if (v > (aMax - d) / 10) throw EnxInternalSQLException(u"Numeric value out of range: %s", {text});
    v = v * 10 + d;
  }
  return v;
}

namespace {

// [ '(' n ')' ]: n, or aDefault when absent.
std::int32_t dtOptionalLength(TSqlStepReader& r, std::int32_t aDefault) {
  if (!r.Option()) return aDefault;
  r.Token();  // (
  const auto n = std::int32_t(nxSqlTokenInteger(r.Token()));
  r.Token();  // )
  return n;
}

// [ '(' p [ ',' s ] ')' ]
void dtPrecisionScale(TSqlStepReader& r, std::int32_t& p, std::int32_t& s) {
  // With no parentheses, p = 16 and s = 0, so a bare NUMERIC falls in the 10 to 18 digit band of
  // dtDecimalType and becomes nxtInt64.
  p = 16;
  s = 0;
  if (!r.Option()) return;
  r.Token();
  p = std::int32_t(nxSqlTokenInteger(r.Token()));
  if (r.Option()) {
    r.Token();
    s = std::int32_t(nxSqlTokenInteger(r.Token()));
  }
  r.Token();
}

// NUMERIC, DECIMAL, DEC: BCD, or FMTBCD beyond its range; an integer type
// for scale 0 up to 18 digits.
TnxFieldType dtDecimalType(std::int32_t p, std::int32_t s) {
  // Scale 0 overrides the BCD choice. For example, p = 10, s = 2 gives nxtBCD, p = 20, s = 6 gives
  // nxtFmtBCD, p = 7, s = 0 gives nxtInt32 and p = 25, s = 0 gives nxtFmtBCD.
  TnxFieldType t = p > 15 || s > 4 ? nxtFmtBCD : nxtBCD;
  if (s == 0) {
    if (p < 3)
      t = nxtInt8;
    else if (p <= 4)
      t = nxtInt16;
    else if (p <= 9)
      t = nxtInt32;
    else if (p <= 18)
      t = nxtInt64;
    else
      t = nxtFmtBCD;
  }
  return t;
}

void dtExactNumeric(TSqlStepReader& r, TnxSqlDataTypeClause& c) {
  // Indexed by the alternative, so its ten entries must stay in the grammar's order of the
  // one-word types 0 to 9.
  static constexpr TnxFieldType kSimple[] = {nxtByte,  nxtByte,  nxtWord16, nxtWord32, nxtInt32,
                                             nxtInt32, nxtInt16, nxtInt8,   nxtInt64,  nxtInt64};
  const std::int32_t a = r.Alternative();
  if (a < 10) {
    r.Token();
    c.DataType = kSimple[a];
    return;
  }
  switch (a) {
    case 10:  // AUTOINC [( start [, step] )]
      r.Token();
      c.DataType = nxtAutoInc;
      // Start and step are set only when written; otherwise they keep the values of the reset
      // clause.
      if (r.Option()) {
        r.Token();
        c.AutoIncStart = nxSqlTokenInteger(r.Token(), INT64_MAX);
        if (r.Option()) {
          r.Token();
          c.AutoIncStep = nxSqlTokenInteger(r.Token(), INT64_MAX);
        }
        r.Token();
      }
      return;
    case 11:  // FLOAT [( p )]
      r.Token();
      c.DataType = nxtSingle;
      c.Decimals = dtOptionalLength(r, 0);
      return;
    case 12:
      r.Token();
      c.DataType = nxtDouble;
      return;
    case 13:  // DOUBLE PRECISION
      r.Token();
      r.Token();
      c.DataType = nxtDouble;
      return;
    case 14:
      r.Token();
      c.DataType = nxtExtended;
      return;
    case 15:
      r.Token();
      c.DataType = nxtCurrency;
      c.Size = 16;
      c.Decimals = 4;
      return;
    case 16:  // NUMERIC | DECIMAL | DEC
      // This inner alternative picks the spelling NUMERIC, DECIMAL or DEC, which all mean the
      // same, so it is only consumed.
      r.Alternative();
      r.Token();
      dtPrecisionScale(r, c.Size, c.Decimals);
      c.DataType = dtDecimalType(c.Size, c.Decimals);
      return;
    default:  // 17 BCD, 18 FMTBCD
      r.Token();
      dtPrecisionScale(r, c.Size, c.Decimals);
      c.DataType = a == 17 ? nxtBCD : nxtFmtBCD;
      return;
  }
}

// Words of a type name, then nothing else.
void dtWords(TSqlStepReader& r, int aCount) {
  for (int i = 0; i < aCount; ++i) r.Token();
}

void dtCharacterString(TSqlStepReader& r, TnxSqlDataTypeClause& c) {
  switch (r.Alternative()) {
    case 0:  // TEXT
    case 3:  // CLOB
      dtWords(r, 1);
      // The length is consumed but not stored.
      dtOptionalLength(r, 0);
      c.DataType = nxtBlobMemo;
      break;
    case 1:  // CHARACTER LARGE OBJECT
    case 2:  // CHAR LARGE OBJECT
      dtWords(r, 3);
      dtOptionalLength(r, 0);
      c.DataType = nxtBlobMemo;
      break;
    case 4:  // SHORTSTRING
      dtWords(r, 1);
      c.DataType = nxtShortString;
      c.Size = dtOptionalLength(r, 1);
      break;
    case 5: {  // CHAR [VARYING] | CHARACTER [VARYING] | VARCHAR
      bool varying = true;
      // Alternatives 0 and 1, CHAR and CHARACTER, may take VARYING; VARCHAR is always varying.
      // Decimals then gets 1 for the fixed forms and 0 for varying ones.
      if (r.Alternative() < 2) {
        r.Token();
        varying = r.Option();
        if (varying) r.Token();
      } else {
        r.Token();
      }
      c.DataType = nxtNullString;
      c.Size = dtOptionalLength(r, 1);
      c.Decimals = varying ? 0 : 1;
      break;
    }
    case 6:  // SINGLECHAR
      dtWords(r, 1);
      c.DataType = nxtChar;
      c.Size = 1;
      c.Decimals = 1;
      break;
    default:  // NULLSTRING
      dtWords(r, 1);
      c.DataType = nxtNullString;
      c.Size = dtOptionalLength(r, 1);
      break;
  }
  if (r.Option()) {  // CHARACTER SET literal | CODEPAGE n
    if (r.Alternative() == 0) {
      // CHARACTER SET is two words; the token after them is the literal that is kept.
      dtWords(r, 2);
      c.CharacterSet = r.Token();
    } else {
      r.Token();
      c.Codepage = std::int32_t(nxSqlTokenInteger(r.Token()));
    }
  }
}

void dtNationalString(TSqlStepReader& r, TnxSqlDataTypeClause& c) {
  switch (r.Alternative()) {
    case 0: {  // NCHAR [VARYING] | NVARCHAR | NATIONAL (CHARACTER | CHAR) [VARYING]
      bool varying = true;
      // 0 is NCHAR, 1 is NVARCHAR, and the rest is NATIONAL followed by an inner CHARACTER or CHAR
      // alternative.
      switch (r.Alternative()) {
        case 0:
          r.Token();
          varying = r.Option();
          if (varying) r.Token();
          break;
        case 1:
          r.Token();
          break;
        default:
          r.Token();
          r.Alternative();
          r.Token();
          varying = r.Option();
          if (varying) r.Token();
          break;
      }
      c.DataType = nxtWideString;
      c.Size = dtOptionalLength(r, 1);
      c.Decimals = varying ? 0 : 1;
      return;
    }
    // Cases 1 to 4 share the tail after the switch: an optional length that is discarded, then
    // nxtBlobWideMemo. Only case 0 and NSINGLECHAR return early.
    case 1:  // NTEXT
    case 4:  // NCLOB
      dtWords(r, 1);
      break;
    case 2:  // NATIONAL CHARACTER LARGE OBJECT
      dtWords(r, 4);
      break;
    case 3:  // NCHAR LARGE OBJECT
      dtWords(r, 3);
      break;
    default:  // NSINGLECHAR
      dtWords(r, 1);
      c.DataType = nxtWideChar;
      c.Size = 1;
      c.Decimals = 1;
      return;
  }
  dtOptionalLength(r, 0);
  c.DataType = nxtBlobWideMemo;
}

}  // namespace

void nxSqlReadCollation(TSqlStepReader& r, TnxSqlNode* aFlagsParent, PTokenRecord& aCollationName,
                        std::int32_t& aLocale, TnxOwned<TnxSqlCompareFlags>& aCompareFlags) {
  // The outputs are reset first, so a clause with neither COLLATE nor LOCALE leaves no name,
  // locale 0 and no flags.
  aCollationName = nullptr;
  aLocale = 0;
  aCompareFlags.reset();
  if (!r.Option()) return;
  const bool collate = r.Alternative() == 0;
  r.Token();  // COLLATE or LOCALE
  if (collate)
    aCollationName = r.Token();
  else
    aLocale = std::int32_t(nxSqlTokenInteger(r.Token()));
  // The flags exist once COLLATE or LOCALE is read, even with no IGNORE or USE STRING SORT after
  // it. Ownership passes to aCompareFlags only at the end, so a throw in between leaves the
  // outputs cleared.
  auto flags = nxCreateOwned<TnxSqlCompareFlags>(aFlagsParent);
  // Code 1 starts another IGNORE item and any other code ends the list. For example, IGNORE WIDTH
  // IGNORE KANA TYPE runs the loop twice and sets two flags.
  while (r.Code() == 1) {  // IGNORE ( KANA TYPE | NONSPACE | SYMBOLS | WIDTH )
    r.Token();
    switch (r.Alternative()) {
      case 0:
        dtWords(r, 2);
        flags->FIgnoreKanaType = true;
        break;
      case 1:
        dtWords(r, 1);
        flags->FIgnoreNonSpace = true;
        break;
      case 2:
        dtWords(r, 1);
        flags->FIgnoreSymbols = true;
        break;
      default:
        dtWords(r, 1);
        flags->FIgnoreWidth = true;
        break;
    }
  }
  if (r.Option()) {  // USE STRING SORT
    dtWords(r, 3);
    flags->FUseStringSort = true;
  }
  aCompareFlags = std::move(flags);
}

void nxSqlReadDataType(TSqlStepReader& r, TnxSqlNode* aFlagsParent, TnxSqlDataTypeClause& c) {
  // Fields that a branch does not set keep the defaults of a fresh clause.
  c = TnxSqlDataTypeClause{};
  switch (r.Alternative()) {
    case 0:
      dtExactNumeric(r, c);
      return;
    case 1:  // string types, then their collation
      if (r.Alternative() == 0)
        dtCharacterString(r, c);
      else
        dtNationalString(r, c);
      nxSqlReadCollation(r, aFlagsParent, c.CollationName, c.Locale, c.CompareFlags);
      return;
    case 2: {  // DATE | TIME | ( DATETIME | TIMESTAMP )
      const std::int32_t a = r.Alternative();
      // Alternative 2 has an inner choice of DATETIME or TIMESTAMP; both give nxtDateTime.
      if (a == 2) r.Alternative();
      r.Token();
      c.DataType = a == 0 ? nxtDate : a == 1 ? nxtTime : nxtDateTime;
      return;
    }
    case 3:  // BOOL | BOOLEAN
      r.Alternative();
      r.Token();
      c.DataType = nxtBoolean;
      return;
    case 4:
      switch (r.Alternative()) {
        case 0:  // BLOB
          dtWords(r, 1);
          dtOptionalLength(r, 0);
          c.DataType = nxtBlob;
          return;
        case 1:  // BINARY LARGE OBJECT
          dtWords(r, 3);
          dtOptionalLength(r, 0);
          c.DataType = nxtBlob;
          return;
        case 2:  // IMAGE
          dtWords(r, 1);
          dtOptionalLength(r, 0);
          c.DataType = nxtBlobGraphic;
          return;
        default:  // BYTEARRAY ( n )
          // The two words are BYTEARRAY and the opening parenthesis; unlike the other lengths, the
          // size here is required, and the last token is the closing parenthesis.
          dtWords(r, 2);
          c.DataType = nxtByteArray;
          c.Size = std::int32_t(nxSqlTokenInteger(r.Token()));
          r.Token();
          return;
      }
    default:  // RECREV | GUID
      c.DataType = r.Alternative() == 0 ? nxtRecRev : nxtGuid;
      r.Token();
      return;
  }
}
