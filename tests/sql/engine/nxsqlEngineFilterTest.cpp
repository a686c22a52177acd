// SQL filters and CHECK statements over real records: the condition is
// compiled by the real tree builder, evaluated with three-valued logic, and
// compile failures report positions in the wrapped SELECT text.
#include "nxsqlEngineFilter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "nxSqlHarness.h"
#include "nxsdDataDictionary.h"
#include "nxsqlBase.h"

namespace {

class SqlFilterTest : public sqlharness::SqlHarness {
 protected:
  void SetUp() override {
    SqlHarness::SetUp();
    dict_ = TnxOwned<TnxServerDataDict>(nxtest::proxyDictionary({{u"a", nxtInt32}, {u"b", nxtInt32}}));
    fields_ = dict_->FieldsDescriptor();
  }
  // A record with a (and b) set, NULL where nullopt.
  std::vector<std::uint8_t> Record(std::optional<std::int32_t> aA, std::optional<std::int32_t> aB = {}) {
    std::vector<std::uint8_t> rec(std::size_t(fields_->RecordLength()));
    fields_->InitRecord(rec.data());
    if (aA) fields_->SetRecordField(0, rec.data(), &*aA);
    if (aB) fields_->SetRecordField(1, rec.data(), &*aB);
    return rec;
  }
  TnxBaseSqlFilterStatement* MakeFilter(const nxString& aText) {
    // Through the class variable the dictionary uses: the engine's start-up
    // installed the real class.
    const auto* funcs = SqlFilterStatementClass->table<TnxSqlFilterStatementClassFuncs>();
    return funcs->create(TnxIntfPtr<InxFieldsSource>(fields_), aText);
  }
  std::string FilterError(const nxString& aText) {
    try {
      TnxOwned<TnxBaseSqlFilterStatement> f(MakeFilter(aText));
    } catch (const EnxInternalSQLException& e) {
      return platform::toUtf8(e.Message());
    }
    return "<no exception>";
  }

  TnxOwned<TnxServerDataDict> dict_;
  TnxFieldsDescriptor* fields_ = nullptr;
};

TEST_F(SqlFilterTest, StartUpInstallsBothClasses) {
  EXPECT_EQ(SqlFilterStatementClass, &TnxSqlFilterStatement::staticClassInfo());
  EXPECT_EQ(SqlCheckStatementClass.load(), &TnxSqlCheckStatement::staticClassInfo());
}

TEST_F(SqlFilterTest, FilterMatchesOnlyTrue) {
  struct Case {
    const char16_t* text;
    std::optional<std::int32_t> a, b;
    bool matches;
  };
  const Case cases[] = {
      {u"a > 1", 2, {}, true},
      {u"a > 1", 1, {}, false},
      {u"a > 1", {}, {}, false},  // unknown does not match
      {u"a > 1 OR b = 3", {}, 3, true},
      {u"NOT (a > 1)", {}, {}, false},
      {u"a BETWEEN 1 AND 3 AND b IS NULL", 3, {}, true},
      {u"a + b = 7", 3, 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.text));
    TnxOwned<TnxBaseSqlFilterStatement> f(MakeFilter(c.text));
    auto rec = Record(c.a, c.b);
    EXPECT_EQ(f->MatchesBuffer(rec.data()), c.matches);
  }
}

TEST_F(SqlFilterTest, CompileFailuresCountInTheWrappedText) {
  struct Case {
    const char16_t* text;
    std::string message;  // the start of the text
  };
  const Case cases[] = {
      // "SELECT * FROM x WHERE " is 22 characters: the condition starts at 23;
      // the wrapped text's closing ";" is the unexpected token at 26.
      {u"\x01", "DazavAV: Invalid token: error at line 1 pos 23 "},
      // The expected-token list starts with the function kinds.
      {u"a >", "DazavAV: Syntax error at line 1 pos 26: <builtin_function>, <stored_function>, "},
      {u"a > 1; SELECT * FROM y",
       "DazavAV: The statement \"a > 1; SELECT * FROM y\" cannot be used as a stand-alone SQL filter statement"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.text));
    EXPECT_EQ(FilterError(c.text).substr(0, c.message.size()), c.message);
  }
}

TEST_F(SqlFilterTest, CheckPassesUnlessFalse) {
  MakeTable(u"t", {{u"a", nxtInt32}, {u"b", nxtInt32}}, {});
  TnxAbstractCursor* cursor = nullptr;
  ASSERT_EQ(db_->CursorOpen(cursor, u"t", u"", omReadWrite, smShared, 0, u"", -1, true, {}, 500, nullptr), 0);
  struct Case {
    std::optional<std::int32_t> a;
    bool passes;
  };
  const Case cases[] = {{2, true}, {1, false}, {{}, true}};
  const auto* funcs = SqlCheckStatementClass.load()->table<TnxSqlCheckStatementClassFuncs>();
  TnxOwned<TnxBaseSqlCheckStatement> check(funcs->create(fields_, nullptr, cursor, u"a > 1"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a.value_or(-1));
    auto rec = Record(c.a);
    EXPECT_EQ(check->ValidateField(nullptr, nullptr, nullptr, rec.data()), c.passes);  // insert
    auto old = Record(5);
    EXPECT_EQ(check->ValidateField(nullptr, old.data(), nullptr, rec.data()), c.passes);  // update
  }
  check.reset();
  TnxAbstractServerObject::Free(cursor);
}

TEST_F(SqlFilterTest, CheckReadsAMemoThroughTheCursor) {
  MakeTable(u"m", {{u"a", nxtInt32}, {u"memo", nxtBlobMemo}}, {});
  TnxAbstractCursor* cursor = nullptr;
  ASSERT_EQ(db_->CursorOpen(cursor, u"m", u"", omReadWrite, smShared, 0, u"", -1, true, {}, 500, nullptr), 0);
  TnxOwned<TnxServerDataDict> dict(nxtest::proxyDictionary({{u"a", nxtInt32}, {u"memo", nxtBlobMemo}}));
  TnxFieldsDescriptor* fields = dict->FieldsDescriptor();
  const auto memoRecord = [&](const std::string& aText) {
    std::vector<std::uint8_t> rec(std::size_t(fields->RecordLength()));
    fields->InitRecord(rec.data());
    TnxBlobNr blobNr = 0;
    EXPECT_EQ(cursor->BlobCreate(nxNullRecID, 1, blobNr), 0);
    if (!aText.empty()) {
      EXPECT_EQ(cursor->BlobWrite(nxNullRecID, 1, blobNr, 0, std::uint32_t(aText.size()), aText.data()), 0);
    }
    fields->SetRecordField(1, rec.data(), &blobNr);
    return rec;
  };
  struct Case {
    const char16_t* check;
    std::string memo;
    bool passes;
  };
  const Case cases[] = {
      {u"memo = 'hello'", "hello", true},
      {u"memo = 'hello'", "bye", false},
      {u"memo IS NULL", "", true},  // an empty memo is NULL
      {u"memo IS NULL", "x", false},
  };
  const auto* funcs = SqlCheckStatementClass.load()->table<TnxSqlCheckStatementClassFuncs>();
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.check) + " / " + c.memo);
    TnxOwned<TnxBaseSqlCheckStatement> check(funcs->create(fields, nullptr, cursor, c.check));
    EXPECT_TRUE(check->BlobsSupported());
    auto rec = memoRecord(c.memo);
    EXPECT_EQ(check->ValidateField(nullptr, nullptr, nullptr, rec.data()), c.passes);
  }
  TnxAbstractServerObject::Free(cursor);
}

TEST_F(SqlFilterTest, TableCheckRefusesRowsThroughSql) {
  ASSERT_EQ(Run(u"CREATE TABLE c (a INT CHECK (a > 1), b INT)").Code, 0);
  struct Case {
    const char16_t* insert;
    bool accepted;
  };
  const Case cases[] = {
      {u"INSERT INTO c VALUES (2, 0)", true},
      {u"INSERT INTO c VALUES (1, 0)", false},
      {u"INSERT INTO c VALUES (NULL, 0)", true},  // unknown passes
      {u"INSERT INTO c (b) VALUES (7)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.insert));
    const sqlharness::TSqlOutcome out = Run(c.insert);
    EXPECT_EQ(out.Code == 0, c.accepted) << out.Message;
  }
  EXPECT_EQ(sqlharness::sorted(Run(u"SELECT a, b FROM c").Rows),
            (std::vector<std::string>{"2|0", "NULL|0", "NULL|7"}));
}

// IS [NOT] UNKNOWN over a Boolean operand is a valid CHECK and filter.
TEST_F(SqlFilterTest, IsUnknownOverABooleanIsAValidCheckAndFilter) {
  ASSERT_EQ(Run(u"CREATE TABLE k1 (a INTEGER, CHECK ((a = 1) IS UNKNOWN))").Code, 0);
  ASSERT_EQ(Run(u"CREATE TABLE k2 (o BOOLEAN, CHECK (o IS NOT UNKNOWN))").Code, 0);
  struct Case {
    const char16_t* insert;
    bool accepted;
  };
  const Case cases[] = {
      {u"INSERT INTO k1 VALUES (NULL)", true},
      {u"INSERT INTO k1 VALUES (1)", false},
      {u"INSERT INTO k1 VALUES (2)", false},
      {u"INSERT INTO k2 VALUES (TRUE)", true},
      {u"INSERT INTO k2 VALUES (NULL)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.insert));
    const sqlharness::TSqlOutcome out = Run(c.insert);
    EXPECT_EQ(out.Code == 0, c.accepted) << out.Message;
  }
  // The same condition as a filter: NULL matches, 1 and 2 do not.
  TnxOwned<TnxBaseSqlFilterStatement> f(MakeFilter(u"(a = 1) IS UNKNOWN"));
  for (const auto& [a, matches] : {std::pair<std::optional<std::int32_t>, bool>{{}, true}, {1, false}, {2, false}}) {
    auto rec = Record(a);
    EXPECT_EQ(f->MatchesBuffer(rec.data()), matches) << a.value_or(-1);
  }
}

// A CHECK keeps exactly the rows its condition keeps in a WHERE, also where
// the WHERE's condition is rewritten (UPPER(s) LIKE p becomes a LIKE that
// ignores case).
TEST_F(SqlFilterTest, CheckAgreesWithTheSameConditionInAWhere) {
  ASSERT_EQ(Run(u"CREATE TABLE lc (s VARCHAR(24), CHECK (UPPER(s) LIKE 'a%'))").Code, 0);
  ASSERT_EQ(Run(u"CREATE TABLE lw (s VARCHAR(24))").Code, 0);
  const char16_t* values[] = {u"abc", u"ABC", u"xyz", u"bA"};
  for (const char16_t* v : values) {
    SCOPED_TRACE(platform::toUtf8(v));
    const nxString row = nxString(u"('") + v + u"')";
    ASSERT_EQ(Run(u"INSERT INTO lw VALUES " + row).Code, 0);
    const sqlharness::TSqlOutcome kept = Run(u"SELECT s FROM lw WHERE UPPER(s) LIKE 'a%' AND s = '" + nxString(v) + u"'");
    ASSERT_EQ(kept.Code, 0) << kept.Message;
    const sqlharness::TSqlOutcome checked = Run(u"INSERT INTO lc VALUES " + row);
    EXPECT_EQ(checked.Code == 0, kept.Rows.size() == 1) << checked.Message;
  }
  EXPECT_EQ(sqlharness::sorted(Run(u"SELECT s FROM lc").Rows), (std::vector<std::string>{"ABC", "abc"}));
  // The filter agrees too.
  TnxOwned<TnxServerDataDict> dict(nxtest::proxyDictionary({{u"s", nxtNullString, 24}}));
  TnxFieldsDescriptor* fields = dict->FieldsDescriptor();
  const auto* funcs = SqlFilterStatementClass->table<TnxSqlFilterStatementClassFuncs>();
  TnxOwned<TnxBaseSqlFilterStatement> f(funcs->create(TnxIntfPtr<InxFieldsSource>(fields), u"UPPER(s) LIKE 'a%'"));
  for (const auto& [text, matches] : {std::pair<std::string, bool>{"abc", true}, {"xyz", false}}) {
    std::vector<std::uint8_t> rec(std::size_t(fields->RecordLength()));
    fields->InitRecord(rec.data());
    std::vector<char> z(text.begin(), text.end());
    z.resize(25, '\0');
    fields->SetRecordField(0, rec.data(), z.data());
    EXPECT_EQ(f->MatchesBuffer(rec.data()), matches) << text;
  }
}

// A fixed-length column reads padded to its length in a filter; beside an
// unpadded value it still compares without its trailing blanks, in an IN
// list's items as in =.
TEST_F(SqlFilterTest, AFixedLengthItemOfAnInListIgnoresItsTrailingBlanks) {
  TnxOwned<TnxServerDataDict> dict(nxtest::proxyDictionary({{u"s", nxtNullString, 24}, {u"h", nxtNullString, 8, 8}}));
  TnxFieldsDescriptor* fields = dict->FieldsDescriptor();
  const auto* funcs = SqlFilterStatementClass->table<TnxSqlFilterStatementClassFuncs>();
  struct Case {
    const char16_t* text;
    const char* s;
    const char* h;
    bool matches;
  };
  const Case cases[] = {
      {u"s IN ('zz', h)", "ab", "ab", true},
      {u"s NOT IN ('zz', h)", "ab", "ab", false},
      {u"s = h", "ab", "ab", true},
      // The unpadded side keeps its blank.
      {u"s IN ('zz', h)", "ab ", "ab", false},
      {u"s NOT IN ('zz', h)", "ab ", "ab", true},
      {u"s = h", "ab ", "ab", false},
      {u"s IN ('ab ', h)", "ab ", "xy", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.text) + " s='" + c.s + "' h='" + c.h + "'");
    TnxOwned<TnxBaseSqlFilterStatement> f(funcs->create(TnxIntfPtr<InxFieldsSource>(fields), c.text));
    std::vector<std::uint8_t> rec(std::size_t(fields->RecordLength()));
    fields->InitRecord(rec.data());
    for (const auto& [field, text, size] : {std::tuple<std::int32_t, std::string, std::size_t>{0, c.s, 25},
                                            {1, c.h, 9}}) {
      std::vector<char> z(text.begin(), text.end());
      z.resize(size, '\0');
      fields->SetRecordField(field, rec.data(), z.data());
    }
    EXPECT_EQ(f->MatchesBuffer(rec.data()), c.matches);
  }
}

// A live result reads its rows through a filter made from its condition's
// text, a read-only one through the query, a cursor through its SQL filter:
// all give the rows of the same condition. A fixed-length column holds ''
// and 'ab' without blanks, so every expression over it (not only a
// comparison) sees the unpadded value on every road.
TEST_F(SqlFilterTest, ALiveResultKeepsTheRowsOfTheQueryOverFixedLengthColumns) {
  Script(u"CREATE TABLE fc (i INTEGER, h CHAR(8), s VARCHAR(8))");
  Script(u"INSERT INTO fc VALUES (1, '', ''), (2, 'ab', 'ab'), (3, 'ab', 'ab '), (4, NULL, 'x')");
  struct Case {
    const char16_t* condition;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {u"SUBSTRING(h FROM 1 FOR 3) BETWEEN h AND h", {"1", "2", "3"}},
      {u"(s || h) BETWEEN s AND s", {"1"}},
      {u"h || '|' = 'ab|'", {"2", "3"}},
      {u"CHAR_LENGTH(h) = 0", {"1"}},
      {u"h || s = 'abab'", {"2"}},
      {u"h LIKE '%b'", {"2", "3"}},
      {u"UPPER(h) || '|' = 'AB|'", {"2", "3"}},
      {u"POSITION('b' IN h) = CHAR_LENGTH(h)", {"1", "2", "3"}},
      {u"COALESCE(h, 'n') || '|' = '|'", {"1"}},
      {u"CASE WHEN h || '.' = '.' THEN 1 ELSE 0 END = 1", {"1"}},
      {u"h = s", {"1", "2"}},
      {u"s IN ('zz', h)", {"1", "2"}},
      {u"h BETWEEN s AND s", {"1", "2"}},
      // A CAST to a fixed length pads its value and compares without the
      // pad; the filter is made from the condition's text.
      {u"s = CAST(s AS CHAR(8))", {"1", "2", "4"}},
      {u"s = CAST(s AS NCHAR(8))", {"1", "2", "4"}},
      {u"s IN ('zz', CAST(s AS CHAR(8)))", {"1", "2", "4"}},
      {u"CHAR_LENGTH(CAST(s AS CHAR(8))) = 8", {"1", "2", "3", "4"}},
  };
  for (const Case& c : cases) {
    const nxString query = u"SELECT i FROM fc WHERE " + nxString(c.condition);
    SCOPED_TRACE(platform::toUtf8(query));
    const sqlharness::TSqlOutcome read = Run(query);
    ASSERT_EQ(read.Code, 0) << read.Message;
    EXPECT_EQ(sqlharness::sorted(read.Rows), c.rows);
    const sqlharness::TSqlOutcome live = Run(query, omReadWrite);
    ASSERT_EQ(live.Code, 0) << live.Message;
    EXPECT_TRUE(live.Live);
    EXPECT_EQ(sqlharness::sorted(live.Rows), c.rows);
    // The table's cursor with the condition as its filter.
    TnxAbstractCursor* cursor = nullptr;
    ASSERT_EQ(db_->CursorOpen(cursor, u"fc", u"", omReadOnly, smShared, 0, u"", -1, true, {}, 500, nullptr), 0);
    TnxOwned<TnxSqlFilterDescriptor> filter(platform::create<TnxSqlFilterDescriptor>(nxString(c.condition)));
    TnxFilterID id = 0;
    ASSERT_EQ(cursor->FilterAddCustom(filter.get(), id, true), 0);
    std::vector<std::string> filtered;
    auto* proxyDb = nxAcquireDatabaseProxy(db_, 0, dmDisabled);
    {
      // The table proxy takes the cursor and frees it.
      TnxOwned<TnxSqlTableProxy> t(platform::create<TnxSqlTableProxy>(
          proxyDb, platform::objectAs<TnxSqlAbstractCursor>(cursor), u"fc", nxString(), somReadOnly, false));
      for (bool ok = t->First(); ok && !t->Eof(); ok = t->Next())
        filtered.push_back(sqlharness::valueText(t->FieldNC(0)->GetValue()));
    }
    nxReleaseDatabaseProxy(proxyDb);
    EXPECT_EQ(sqlharness::sorted(filtered), c.rows);
  }
}

// A CHECK reads the written row's fixed-length value as a query reads it.
TEST_F(SqlFilterTest, ACheckSeesAFixedLengthValueWithoutItsPad) {
  Script(u"CREATE TABLE fk (h CHAR(8), CHECK (CHAR_LENGTH(h) <= 2 AND h || '|' <> 'x|'))");
  EXPECT_EQ(Run(u"INSERT INTO fk VALUES ('ab')").Code, 0);
  EXPECT_NE(Run(u"INSERT INTO fk VALUES ('x')").Code, 0);
  EXPECT_NE(Run(u"INSERT INTO fk VALUES ('abc')").Code, 0);
  EXPECT_EQ(sqlharness::sorted(Run(u"SELECT h FROM fk").Rows), (std::vector<std::string>{"ab"}));
}

}  // namespace
