// Fixed-length (CHAR) values on the real server: every write stores a
// value without its trailing blanks, so 'abc' and 'abc ' are one stored
// value to every road that reads it (index ranges, joins by index, grouping,
// DISTINCT, set operations, IN); rows a database already held with trailing
// blanks are stripped, and their indices made again, at the table's first
// writable open.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "nxSqlHarness.h"
#include "nxsdNativeVariantConverter.h"
#include "nxsrServerEngine.h"

namespace {

using platform::Variant;
using sqlharness::sorted;
using sqlharness::TSqlOutcome;

class CharValueTest : public sqlharness::SqlHarness {
 protected:
  // Prepares aText, gives it the text parameters aValues and runs it.
  TSqlOutcome RunWithTexts(std::u16string_view aText, const std::vector<nxString>& aValues) {
    TnxAbstractStatement* s = nullptr;
    EXPECT_EQ(db_->StatementAlloc(s, 0), 0);
    struct FreeStatement {
      TnxAbstractStatement* s;
      ~FreeStatement() { TnxAbstractServerObject::Free(s); }
    } freeStatement{s};
    auto* statement = platform::objectAs<TnxSqlStatement>(s);
    EXPECT_NE(statement, nullptr);
    TSqlOutcome out;
    if (!statement) return out;
    out.Code = statement->ssPrepare(stQuery, nxString(aText), nullptr);
    if (out.Code != 0) return out;
    TnxSqlParamList params(aValues.size());
    for (std::size_t i = 0; i < aValues.size(); ++i) {
      params[i].piParamType = nxptInput;
      params[i].piDataType = nxtWideString;
      nxVariantToBytes(params[i].piDataType, 0, 0, 0, Variant(aValues[i]), params[i].piData);
    }
    EXPECT_EQ(statement->ssSetParams(params, nullptr), 0);
    return RunPrepared(db_, statement);
  }
  std::vector<std::string> Rows(std::u16string_view aQuery) {
    const TSqlOutcome out = Run(aQuery);
    EXPECT_EQ(out.Code, 0) << platform::toUtf8(nxString(aQuery)) << ": " << out.Message;
    return out.Rows;
  }
};

// Each road that writes a row: the value comes back without its trailing
// blanks, its leading ones kept.
TEST_F(CharValueTest, EveryWriteStoresTheValueWithoutTrailingBlanks) {
  Script(u"CREATE TABLE t1 (i INTEGER, c CHAR(8), n NCHAR(6))");
  Script(u"CREATE TABLE src (i INTEGER, v VARCHAR(10))");
  Script(u"INSERT INTO src VALUES (4, ' sel  ')");
  Script(u"INSERT INTO t1 VALUES (1, ' abc ', 'n  ')");
  ASSERT_EQ(RunWithTexts(u"INSERT INTO t1 VALUES (2, ?, ?)", {u" par  ", u"w "}).Code, 0);
  Script(u"INSERT INTO t1 (i) VALUES (3)");
  Script(u"UPDATE t1 SET c = 'upd   ', n = 'u ' WHERE i = 3");
  Script(u"INSERT INTO t1 (i, c) SELECT i, v FROM src");
  ASSERT_EQ(RunWithTexts(u"UPDATE t1 SET n = ? WHERE i = 4", {u"p  "}).Code, 0);
  EXPECT_EQ(Rows(u"SELECT i, c || '|', CHAR_LENGTH(c), n || '|', CHAR_LENGTH(n) FROM t1 ORDER BY i"),
            (std::vector<std::string>{"1| abc||4|n||1", "2| par||4|w||1", "3|upd||3|u||1", "4| sel||4|p||1"}));
  // A copy made by SELECT INTO holds the same values.
  Script(u"SELECT i, c, n INTO t2 FROM t1");
  EXPECT_EQ(Rows(u"SELECT i, c || '|', CHAR_LENGTH(c), n || '|', CHAR_LENGTH(n) FROM t2 ORDER BY i"),
            Rows(u"SELECT i, c || '|', CHAR_LENGTH(c), n || '|', CHAR_LENGTH(n) FROM t1 ORDER BY i"));
}

// 'abc' and 'abc ' are one value: with an index or without, under every
// join switch, in ranges, joins, grouping, DISTINCT and set operations.
TEST_F(CharValueTest, ValuesThatDifferInTrailingBlanksAreOneValue) {
  Script(u"CREATE TABLE t0 (i INTEGER, c CHAR(8))");
  Script(u"INSERT INTO t0 VALUES (0, ' abc')");
  Script(u"CREATE TABLE t2 (s VARCHAR(8))");
  Script(u"INSERT INTO t2 VALUES ('abc ')");
  for (const bool indexed : {false, true}) {
    SCOPED_TRACE(indexed);
    Script(u"CREATE TABLE t1 (k INTEGER, c CHAR(8))");
    Script(u"INSERT INTO t1 VALUES (7, ' abc '), (8, 'abc'), (9, 'abc '), (10, 'ab  '), (11, 'ab')");
    if (indexed) {
      Script(u"CREATE INDEX x1 ON t1 (c)");
      Script(u"CREATE INDEX x0 ON t0 (c)");
    }
    struct Case {
      const char16_t* sql;
      std::vector<std::string> rows;  // a multiset
    };
    const Case cases[] = {
        {u"SELECT k FROM t1 WHERE c = 'abc'", {"8", "9"}},
        {u"SELECT k FROM t1 WHERE c = 'abc  '", {"8", "9"}},
        {u"SELECT k FROM t1 WHERE c BETWEEN 'abc' AND 'abc'", {"8", "9"}},
        {u"SELECT k FROM t1 WHERE c >= 'abc' AND c <= 'abc'", {"8", "9"}},
        // IN tests the fixed-length value without its leading blanks too.
        {u"SELECT k FROM t1 WHERE c IN ('abc ', 'zz')", {"7", "8", "9"}},
        {u"SELECT a.i, b.k FROM t0 a JOIN t1 b ON a.c = b.c", {"0|7"}},
        {u"SELECT a.i, b.k FROM t1 b JOIN t0 a ON b.c = a.c", {"0|7"}},
        {u"SELECT c || '|', COUNT(*) FROM t1 GROUP BY c", {" abc||1", "ab||2", "abc||2"}},
        {u"SELECT DISTINCT c || '|' FROM t1", {" abc|", "ab|", "abc|"}},
        {u"SELECT COUNT(DISTINCT c) FROM t1", {"3"}},
        {u"SELECT c || '|' FROM t1 WHERE k IN (8, 9) UNION SELECT c || '|' FROM t1 WHERE k = 9", {"abc|"}},
        {u"SELECT c FROM t1 WHERE k = 8 INTERSECT SELECT c FROM t1 WHERE k = 9", {"abc"}},
        {u"SELECT c FROM t1 WHERE k = 8 EXCEPT SELECT c FROM t1 WHERE k = 9", {}},
        // Beside a literal the bound drops its trailing blanks as the
        // column does; a VARCHAR operand keeps them ('abc' < 'abc ').
        {u"SELECT k FROM t1 WHERE c < 'abc '", {"7", "10", "11"}},
        {u"SELECT k FROM t1 WHERE c <= 'ab '", {"7", "10", "11"}},
        {u"SELECT k FROM t1 WHERE c < CAST('abc ' AS VARCHAR(8)) AND c > 'ab'", {"8", "9"}},
        {u"SELECT k FROM t1 WHERE c <= CAST('ab ' AS VARCHAR(8))", {"7", "10", "11"}},
        {u"SELECT k FROM t1 WHERE c > CAST('ab ' AS VARCHAR(8))", {"8", "9"}},
        {u"SELECT k FROM t1 WHERE c = CAST('abc ' AS VARCHAR(8))", {}},
        {u"SELECT b.k FROM t2 a JOIN t1 b ON b.c < a.s WHERE b.c > 'ab'", {"8", "9"}},
        {u"SELECT b.k FROM t2 a, t1 b WHERE a.s > b.c AND b.c >= 'abc'", {"8", "9"}},
        {u"SELECT b.k FROM t2 a JOIN t1 b ON b.c = a.s", {}},
        // A constant filter narrows the probing side of a hash join by a key
        // range: its bound drops the trailing blanks the key values lack.
        {u"SELECT b.k FROM t1 a, t1 b WHERE a.k = b.k AND b.c = 'abc '", {"8", "9"}},
        {u"SELECT b.k FROM t1 a, t1 b WHERE a.k = b.k AND b.c = 'ab   ' AND a.k > 0", {"10", "11"}},
    };
    for (const Case& c : cases) ExpectRowsUnderEverySwitch(c.sql, c.rows);
    Script(u"DROP TABLE t1");
    if (indexed) Script(u"DROP INDEX t0.x0");
  }
}

// IN with a sub-query over a fixed-length column answers each outer row
// once, with or without a table alias; without one it tests the value
// without its leading blanks as an IN list does. The plain comparison keeps
// them.
TEST_F(CharValueTest, InSubQueryAnswersEachRowOnce) {
  Script(u"CREATE TABLE t1 (i INTEGER, c CHAR(6))");
  Script(u"INSERT INTO t1 VALUES (1, ' x'), (2, 'x'), (3, 'ab  '), (4, 'ab')");
  Script(u"CREATE TABLE t2 (c CHAR(6))");
  Script(u"INSERT INTO t2 VALUES ('x')");
  struct Case {
    const char16_t* sql;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {u"SELECT a0.i FROM t1 a0 WHERE a0.c IN (SELECT q.c FROM t1 q)", {"1", "2", "3", "4"}},
      {u"SELECT i FROM t1 WHERE c IN (SELECT c FROM t1)", {"1", "2", "3", "4"}},
      {u"SELECT i FROM t1 WHERE c IN (SELECT c FROM t2)", {"1", "2"}},
      {u"SELECT a0.i FROM t1 a0 WHERE a0.c IN (SELECT q.c FROM t2 q)", {"1", "2"}},
      {u"SELECT a0.i FROM t1 a0 WHERE a0.c IN (SELECT q.c FROM t2 q) AND a0.i > 1", {"2"}},
      {u"SELECT a0.i FROM t1 a0 WHERE a0.c NOT IN (SELECT q.c FROM t2 q)", {"3", "4"}},
      {u"SELECT a0.i FROM t1 a0 WHERE a0.c IN (SELECT q.c FROM t1 q WHERE q.i > 2)", {"3", "4"}},
      {u"SELECT a0.i FROM t1 a0 WHERE a0.c = (SELECT q.c FROM t2 q)", {"2"}},
  };
  for (const bool indexed : {false, true}) {
    SCOPED_TRACE(indexed);
    if (indexed) Script(u"CREATE INDEX xc ON t1 (c)");
    for (const Case& c : cases) ExpectRowsUnderEverySwitch(c.sql, c.rows);
  }
}

// A padded read written back into a result loses its trailing blanks: a
// text whose padding would not fit the field's bytes still comes back.
TEST_F(CharValueTest, WideCharactersPaddedAndWrittenBackFit) {
  Script(u"CREATE TABLE t1 (i INTEGER, c CHAR(6))");
  Script(u"CREATE INDEX xc ON t1 (c)");
  Script(u"INSERT INTO t1 VALUES (1, '\u30AB\u30CA'), (2, '\u30AB\u30CA ')");
  const std::string kana = "\xE3\x82\xAB\xE3\x83\x8A";
  ExpectRowsUnderEverySwitch(u"SELECT DISTINCT c FROM t1", {kana});
  ExpectRowsUnderEverySwitch(u"SELECT a0.i FROM t1 a0 WHERE a0.c IN (SELECT q.c FROM t1 q)", {"1", "2"});
  ExpectRowsUnderEverySwitch(u"SELECT c, COUNT(*) FROM t1 GROUP BY c", {kana + "|2"});
}

// A fixed-length column comes back as stored, without a pad to its length,
// on every road: through a join's DISTINCT, under every join kind, and in
// an expression of a live cursor as of a copied result.
TEST_F(CharValueTest, ResultsGiveTheStoredValueWithoutAPad) {
  Script(u"CREATE TABLE t0 (i INTEGER, h CHAR(8), k CHAR(6))");
  Script(u"INSERT INTO t0 VALUES (1, '\uFF76\uFF85', ' x'), (2, '', 'ab ')");
  Script(u"CREATE TABLE t1 (i INTEGER, s VARCHAR(10))");
  const std::string kana = "\xEF\xBD\xB6\xEF\xBE\x85";
  struct Case {
    const char16_t* sql;
    std::vector<std::string> rows;  // a multiset
  };
  const Case cases[] = {
      {u"SELECT DISTINCT a.h FROM t0 a LEFT JOIN t1 b ON a.h = b.s", {kana, ""}},
      {u"SELECT DISTINCT a.h FROM t0 a LEFT JOIN t1 b ON b.i = a.i", {kana, ""}},
      {u"SELECT DISTINCT a.h FROM t1 b RIGHT JOIN t0 a ON a.i = b.i", {kana, ""}},
      {u"SELECT DISTINCT a.h FROM t0 a FULL JOIN t1 b ON a.i = b.i", {kana, ""}},
      {u"SELECT DISTINCT a.k FROM t0 a LEFT JOIN t0 b ON b.h = a.k", {" x", "ab"}},
      {u"SELECT DISTINCT a.k || '|' FROM t0 a LEFT JOIN t1 b ON b.i = a.i", {" x|", "ab|"}},
      {u"SELECT a.h, a.k FROM t0 a LEFT JOIN t1 b ON b.i = a.i", {kana + "| x", "|ab"}},
  };
  for (const Case& c : cases) ExpectRowsUnderEverySwitch(c.sql, c.rows);
  // A live cursor's calculated column reads the columns as a copied
  // result does.
  for (const TnxOpenMode mode : {omReadOnly, omReadWrite}) {
    SCOPED_TRACE(int(mode));
    const TSqlOutcome out = Run(u"SELECT k || k, k || '|', i FROM t0 WHERE i = 2", mode);
    ASSERT_EQ(out.Code, 0) << out.Message;
    EXPECT_EQ(out.Rows, (std::vector<std::string>{"abab|ab||2"}));
  }
  EXPECT_TRUE(Run(u"SELECT k || k, i FROM t0", omReadWrite).Live);
}

// A table an older engine wrote holds fixed-length texts with trailing
// blanks (a raw record write keeps them, as the older writes did). Its first
// writable open strips them and makes their keys again, in one journaled
// transaction, and marks the table: a later open leaves its rows alone.
class OlderCharTableTest : public CharValueTest {
 protected:
  void TearDown() override {
    nxFixedTextStrippedTables = true;
    CharValueTest::TearDown();
  }
  // Appends raw records (i, c, s) to t1 as an older engine stored them.
  void WriteRaw(const std::vector<std::tuple<std::int32_t, std::string, std::string>>& aRows) {
    TnxOwned<TnxDataDictionary> dict(platform::create<TnxDataDictionary>());
    ASSERT_EQ(db_->TableGetDictionary(u"t1", u"", dict.get()), 0);
    TnxFieldsDescriptor* fields = dict->FieldsDescriptor();
    TnxAbstractCursor* cursor = nullptr;
    ASSERT_EQ(db_->CursorOpen(cursor, u"t1", u"", omReadWrite, smShared, 0, u"", -1, true, {}, 500, nullptr), 0);
    for (const auto& [i, c, s] : aRows) {
      std::vector<std::uint8_t> rec(std::size_t(fields->RecordLength()));
      fields->InitRecord(rec.data());
      fields->SetRecordField(0, rec.data(), &i);
      for (const auto& [field, text] : {std::pair<std::int32_t, std::string>{1, c}, {2, s}}) {
        nxVariantToFieldBuffer(fields->Fields(field)->fdType, 0, fields->Fields(field)->fdUnits, 0,
                               Variant(platform::fromUtf8(text)), rec.data() + fields->Fields(field)->fdOffset,
                               std::size_t(fields->Fields(field)->fdLength));
        fields->SetRecordFieldNull(field, rec.data(), false);
      }
      EXPECT_EQ(cursor->RecordInsert(nxltNoLock, rec.data(), nullptr), 0);
    }
    TnxAbstractServerObject::Free(cursor);
  }
  bool Marked() {
    TnxOwned<TnxDataDictionary> dict(platform::create<TnxDataDictionary>());
    EXPECT_EQ(db_->TableGetDictionary(u"t1", u"", dict.get()), 0);
    return dict->HasCustomStrings() &&
           dict->CustomStrings().indexOfName(nxString(TnxServerRootTable::kFixedTextStrippedMark)) >= 0;
  }
};

TEST_F(OlderCharTableTest, TheFirstWritableOpenStripsTheBlanksOnce) {
  nxFixedTextStrippedTables = false;
  Script(u"CREATE TABLE t1 (i INTEGER, c CHAR(8), s VARCHAR(8))");
  Script(u"CREATE INDEX xc ON t1 (c)");
  WriteRaw({{1, "abc  ", "abc  "}, {2, "abc", "abc"}, {3, " ab ", "x"}});
  // As an older engine read it: the key holds the blank.
  EXPECT_EQ(sorted(Rows(u"SELECT i FROM t1 WHERE c = 'abc'")), (std::vector<std::string>{"2"}));
  EXPECT_FALSE(Marked());
  nxFixedTextStrippedTables = true;
  Restart();
  const std::vector<std::string> stripped{"1|abc||abc  |", "2|abc||abc|", "3| ab||x|"};
  EXPECT_EQ(Rows(u"SELECT i, c || '|', s || '|' FROM t1 ORDER BY i"), stripped);
  EXPECT_TRUE(Marked());
  for (const char16_t* sql : {u"SELECT i FROM t1 WHERE c = 'abc'", u"SELECT i FROM t1 WHERE c BETWEEN 'abc' AND 'abc'",
                              u"SELECT i FROM t1 WHERE c >= 'abc' AND c <= 'abc'"})
    EXPECT_EQ(sorted(Rows(sql)), (std::vector<std::string>{"1", "2"})) << platform::toUtf8(sql);
  EXPECT_EQ(sorted(Rows(u"SELECT c, COUNT(*) FROM t1 GROUP BY c")), (std::vector<std::string>{" ab|1", "abc|2"}));
  // Marked, the table is not walked again: a row written raw since keeps
  // its blank through the next open.
  WriteRaw({{4, "zz ", "zz"}});
  Restart();
  EXPECT_EQ(Rows(u"SELECT c || '|' FROM t1 WHERE i = 4"), (std::vector<std::string>{"zz |"}));
  EXPECT_EQ(Rows(u"SELECT i, c || '|', s || '|' FROM t1 WHERE i < 4 ORDER BY i"), stripped);
}

// A unique index that the stripped values would break fails the open whole:
// no row changes, and the table stays unmarked.
TEST_F(OlderCharTableTest, AUniqueKeyTheStripWouldDuplicateFailsTheOpenWhole) {
  nxFixedTextStrippedTables = false;
  Script(u"CREATE TABLE t1 (i INTEGER, c CHAR(8), s VARCHAR(8))");
  Script(u"CREATE UNIQUE INDEX xc ON t1 (c)");
  WriteRaw({{1, "ab", "p"}, {2, "ab ", "q"}, {3, "cd  ", "r"}});
  nxFixedTextStrippedTables = true;
  Restart();
  EXPECT_NE(Run(u"SELECT i FROM t1").Code, 0);
  nxFixedTextStrippedTables = false;
  Restart();
  EXPECT_EQ(Rows(u"SELECT i, c || '|' FROM t1 ORDER BY i"), (std::vector<std::string>{"1|ab|", "2|ab |", "3|cd  |"}));
  EXPECT_FALSE(Marked());
}

// The strip waits for nobody: a transaction of another session that holds
// the table lets the open go on unstripped, and a later open strips.
TEST_F(OlderCharTableTest, AHolderOfTheTableDefersTheStripToALaterOpen) {
  nxFixedTextStrippedTables = false;
  Script(u"CREATE TABLE t1 (i INTEGER, c CHAR(8), s VARCHAR(8))");
  WriteRaw({{1, "ab  ", "p"}});
  nxFixedTextStrippedTables = true;
  Restart();
  TnxAbstractSession* other = nullptr;
  ASSERT_EQ(engine_->SessionOpenEx(other, u"user", u"pw", u"other", 0, 47501), 0);
  struct FreeSession {
    TnxAbstractSession* s;
    ~FreeSession() { TnxAbstractServerObject::Free(s); }
  } freeOther{other};
  TnxAbstractDatabase* otherDb = nullptr;
  ASSERT_EQ(other->DatabaseOpen(otherDb, u"Path", u"/data/db", nullptr, omReadWrite, smShared, 0), 0);
  ASSERT_EQ(otherDb->TransactionStart(false, false), 0);
  TnxAbstractCursor* held = nullptr;
  ASSERT_EQ(otherDb->CursorOpen(held, u"t1", u"", omReadOnly, smShared, 0, u"", -1, true, {}, 500, nullptr), 0);
  std::vector<std::uint8_t> rec(4096);
  ASSERT_EQ(held->SetToBegin(), 0);
  ASSERT_EQ(held->RecordGetNext(nxltNoLock, rec.data()), 0);
  EXPECT_EQ(Rows(u"SELECT c || '|' FROM t1"), (std::vector<std::string>{"ab  |"}));
  EXPECT_FALSE(Marked());
  TnxAbstractServerObject::Free(held);
  ASSERT_EQ(otherDb->TransactionCommit(), 0);
  EXPECT_EQ(Rows(u"SELECT c || '|' FROM t1"), (std::vector<std::string>{"ab|"}));
  EXPECT_TRUE(Marked());
}

}  // namespace
