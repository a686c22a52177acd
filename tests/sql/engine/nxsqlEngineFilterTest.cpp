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

}  // namespace
