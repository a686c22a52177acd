// The data-type clause: every type word to its field type, size and
// decimals, the DECIMAL rule, auto-increment, character set, code page,
// collation and compare flags, read from the builder's steps.
#include <gtest/gtest.h>

#include <string>

#include "nxSQLBuildDataType.h"
#include "nxSQLBuildTestSupport.h"

namespace {

// The clause read by a rule builder on DataType, for one text.
struct DataTypeRun {
  // Filled by nxSqlReadDataType inside the callback.
  TnxSqlDataTypeClause Clause;
  // Text of the quoted names as written, quotes included: CHARACTER SET 'latin1' reads back as
  // "'latin1'".
  nxString Collation, CharacterSet;
};

// Set only around BuildNode, so the callback, which has no context argument, can reach the run
// being filled; cleared again right after.
DataTypeRun* gDataTypeRun = nullptr;
// Passed as the parent of the compare-flags node and left null, so those flags are made under no
// parent.
TnxSqlNode* gFlagsParent = nullptr;

// Rule-builder callback for DataType: reads the frame's steps into the current run's clause and
// returns null, so no tree node is made. It copies the collation and character-set token text out
// while those token records are still readable.
TnxSqlNode* readDataTypeFrame(TnxSqlTreeBuilder& aBuilder, TSqlBuildFrame& aFrame) {
  TSqlStepReader r(aBuilder, aFrame);
  nxSqlReadDataType(r, gFlagsParent, gDataTypeRun->Clause);
  // Every step of the frame must be consumed; leftover steps mean the reader skipped part of the
  // clause.
  EXPECT_TRUE(r.AtEnd());
  const TnxSqlDataTypeClause& c = gDataTypeRun->Clause;
  if (c.CollationName) gDataTypeRun->Collation = TokenRecToStr(c.CollationName);
  if (c.CharacterSet) gDataTypeRun->CharacterSet = TokenRecToStr(c.CharacterSet);
  return nullptr;
}

class DataTypeBuildTest : public SqlBuildFixture {
 protected:
  // Tokenizes the text, parses it as the DataType rule alone, then builds with the test callback
  // installed. On a parse failure it records the syntax message and returns an empty run.
  DataTypeRun Read(std::u16string_view aText) {
    DataTypeRun run;
    std::u16string text(aText);
    TTokenListPtr tokens;
    TnxOwned<TnxSQLTokenizer> tok(platform::create<TnxSQLTokenizer>());
    EXPECT_TRUE(tok->Tokenize(text.data(), std::int32_t(text.size()), false, false, tokens));
    TnxOwned<TnxSQLParser> parser(platform::create<TnxSQLParser>(tokens.get()));
    if (!parser->ParseRule("DataType")) {
      ADD_FAILURE() << platform::toUtf8(nxSqlSyntaxErrorMessage(*parser, true));
      return run;
    }
    // The callback is registered for "DataType" only while scope lives.
    RuleBuilderScope scope("DataType", TSqlRuleBuilder{nullptr, nullptr, readDataTypeFrame});
    gDataTypeRun = &run;
    TnxSqlTreeBuilder builder(*parser);
    // BuildNode drives the callback; its null result is still held in an owner.
    TnxOwned<TnxSqlNode> none(builder.BuildNode());
    gDataTypeRun = nullptr;
    run.Clause.CompareFlags.reset();  // made under no parent; the checks below are done
    return run;
  }
};

TEST_F(DataTypeBuildTest, TypesSizesAndDecimals) {
  struct Case {
    const char16_t* text;
    TnxFieldType type;
    std::int32_t size, decimals;
  };
  // Worked cases of the DECIMAL rule. With no scale the precision picks an integer type: DEC(2)
  // gives nxtInt8, DEC(4) nxtInt16, DECIMAL(9) nxtInt32 and NUMERIC nxtInt64 at size 16. A
  // precision of 19 needs nxtFmtBCD. With a scale, precision 9 or 5 gives nxtBCD while 16 or 20
  // gives nxtFmtBCD. BCD(20, 0) stays nxtBCD. Fixed-length CHAR and NCHAR carry decimals 1 where
  // VARCHAR carries 0, and FLOAT(7) puts 7 in decimals, not size.
  const Case cases[] = {
      {u"TINYINT", nxtByte, 0, 0},           {u"BYTE", nxtByte, 0, 0},
      {u"WORD", nxtWord16, 0, 0},            {u"DWORD", nxtWord32, 0, 0},
      {u"INT", nxtInt32, 0, 0},              {u"INTEGER", nxtInt32, 0, 0},
      {u"SMALLINT", nxtInt16, 0, 0},         {u"SHORTINT", nxtInt8, 0, 0},
      {u"LARGEINT", nxtInt64, 0, 0},         {u"BIGINT", nxtInt64, 0, 0},
      {u"FLOAT", nxtSingle, 0, 0},           {u"FLOAT(7)", nxtSingle, 0, 7},
      {u"REAL", nxtDouble, 0, 0},            {u"DOUBLE PRECISION", nxtDouble, 0, 0},
      {u"EXTENDED", nxtExtended, 0, 0},      {u"MONEY", nxtCurrency, 16, 4},
      {u"DECIMAL(9)", nxtInt32, 9, 0},       {u"DECIMAL(9,2)", nxtBCD, 9, 2},
      {u"DECIMAL(16,5)", nxtFmtBCD, 16, 5},  {u"NUMERIC", nxtInt64, 16, 0},
      {u"NUMERIC(5, 2)", nxtBCD, 5, 2},      {u"NUMERIC(20, 2)", nxtFmtBCD, 20, 2},
      {u"DEC(2)", nxtInt8, 2, 0},            {u"DEC(4)", nxtInt16, 4, 0},
      {u"DEC(19)", nxtFmtBCD, 19, 0},        {u"BCD(20, 0)", nxtBCD, 20, 0},
      {u"FMTBCD", nxtFmtBCD, 16, 0},         {u"TEXT(100)", nxtBlobMemo, 0, 0},
      {u"CLOB", nxtBlobMemo, 0, 0},          {u"CHARACTER LARGE OBJECT", nxtBlobMemo, 0, 0},
      {u"SHORTSTRING(5)", nxtShortString, 5, 0}, {u"VARCHAR(20)", nxtNullString, 20, 0},
      {u"CHAR(20)", nxtNullString, 20, 1},   {u"CHAR VARYING(20)", nxtNullString, 20, 0},
      {u"CHARACTER", nxtNullString, 1, 1},   {u"SINGLECHAR", nxtChar, 1, 1},
      {u"NULLSTRING(8)", nxtNullString, 8, 0}, {u"NCHAR(4)", nxtWideString, 4, 1},
      {u"NVARCHAR(4)", nxtWideString, 4, 0}, {u"NATIONAL CHAR VARYING(3)", nxtWideString, 3, 0},
      {u"NTEXT", nxtBlobWideMemo, 0, 0},     {u"NCLOB(9)", nxtBlobWideMemo, 0, 0},
      {u"NSINGLECHAR", nxtWideChar, 1, 1},   {u"DATE", nxtDate, 0, 0},
      {u"TIME", nxtTime, 0, 0},              {u"TIMESTAMP", nxtDateTime, 0, 0},
      {u"BOOLEAN", nxtBoolean, 0, 0},        {u"BLOB(10)", nxtBlob, 0, 0},
      {u"BINARY LARGE OBJECT", nxtBlob, 0, 0}, {u"IMAGE", nxtBlobGraphic, 0, 0},
      {u"BYTEARRAY(16)", nxtByteArray, 16, 0}, {u"RECREV", nxtRecRev, 0, 0},
      {u"GUID", nxtGuid, 0, 0},
  };
  // SCOPED_TRACE names the failing type text in each message.
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.text));
    const DataTypeRun run = Read(c.text);
    EXPECT_EQ(run.Clause.DataType, c.type);
    EXPECT_EQ(run.Clause.Size, c.size);
    EXPECT_EQ(run.Clause.Decimals, c.decimals);
  }
}

TEST_F(DataTypeBuildTest, AutoIncCharacterSetCodePageAndCollation) {
  DataTypeRun run = Read(u"AUTOINC(100, 5)");
  EXPECT_EQ(run.Clause.DataType, nxtAutoInc);
  EXPECT_EQ(run.Clause.AutoIncStart, 100);
  EXPECT_EQ(run.Clause.AutoIncStep, 5);
  // With no arguments, start and step both default to 1.
  run = Read(u"AUTOINC");
  EXPECT_EQ(run.Clause.AutoIncStart, 1);
  EXPECT_EQ(run.Clause.AutoIncStep, 1);
  run = Read(u"VARCHAR(10) CHARACTER SET 'latin1' COLLATE 'de-DE' IGNORE KANA TYPE IGNORE WIDTH USE STRING SORT");
  EXPECT_EQ(platform::toUtf8(run.CharacterSet), "'latin1'");
  EXPECT_EQ(platform::toUtf8(run.Collation), "'de-DE'");
  // CODEPAGE and LOCALE set numbers only, so no collation name is read.
  run = Read(u"CHAR(3) CODEPAGE 1252 LOCALE 1041");
  EXPECT_EQ(run.Clause.Codepage, 1252);
  EXPECT_EQ(run.Clause.Locale, 1041);
  EXPECT_TRUE(run.Collation.empty());
}

// The compare-flags node exists only where COLLATE or LOCALE stands.
TEST_F(DataTypeBuildTest, CompareFlagsOnlyWithACollation) {
  struct Case {
    const char16_t* text;
    bool flags, kana, width, sort;
  };
  // LOCALE alone is enough to create the flags, with all three left false.
  const Case cases[] = {{u"VARCHAR(5)", false, false, false, false},
                        {u"VARCHAR(5) LOCALE 1033", true, false, false, false},
                        {u"NCHAR(2) COLLATE 'x' IGNORE KANA TYPE IGNORE WIDTH USE STRING SORT", true, true, true, true}};
  // Repeats Read's steps inline, because Read drops CompareFlags before it returns and the flags
  // are needed here.
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.text));
    std::u16string text(c.text);
    TTokenListPtr tokens;
    TnxOwned<TnxSQLTokenizer> tok(platform::create<TnxSQLTokenizer>());
    ASSERT_TRUE(tok->Tokenize(text.data(), std::int32_t(text.size()), false, false, tokens));
    TnxOwned<TnxSQLParser> parser(platform::create<TnxSQLParser>(tokens.get()));
    ASSERT_TRUE(parser->ParseRule("DataType"));
    DataTypeRun run;
    RuleBuilderScope scope("DataType", TSqlRuleBuilder{nullptr, nullptr, readDataTypeFrame});
    gDataTypeRun = &run;
    TnxSqlTreeBuilder builder(*parser);
    TnxOwned<TnxSqlNode> none(builder.BuildNode());
    gDataTypeRun = nullptr;
    // The flags are still owned by the clause and are read before run goes out of scope.
    const TnxSqlCompareFlags* f = run.Clause.CompareFlags.get();
    EXPECT_EQ(f != nullptr, c.flags);
    if (f) {
      EXPECT_EQ(f->FIgnoreKanaType, c.kana);
      EXPECT_EQ(f->FIgnoreWidth, c.width);
      EXPECT_EQ(f->FUseStringSort, c.sort);
    }
  }
}

// An oversized length is refused by an EnxInternalSQLException thrown out of Read. Its message
// repeats the digits as written.
TEST_F(DataTypeBuildTest, OversizedNumberIsRefused) {
  try {
    Read(u"VARCHAR(99999999999)");
    ADD_FAILURE() << "an oversized length is accepted";
  } catch (const EnxInternalSQLException& e) {
    EXPECT_EQ(platform::toUtf8(e.ErrorString()), "Numeric value out of range: 99999999999");
  }
}

}  // namespace
