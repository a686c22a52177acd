// The calculated column of a live result over raw records: values, NULL
// propagation, compile-failure positions and the maker the engine installs.
#include "nxsqlColumnCalculator.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "nxSqlHarness.h"
#include "nxsdDataDictionary.h"
#include "nxsqlBase.h"

namespace {

// The fixture builds a proxy dictionary with two Int32 columns, a and b. fields_ points into
// dict_, which owns it, so dict_ must live at least as long as fields_.
class SqlColumnCalculatorTest : public sqlharness::SqlHarness {
 protected:
  void SetUp() override {
    SqlHarness::SetUp();
    dict_ = TnxOwned<TnxServerDataDict>(nxtest::proxyDictionary({{u"a", nxtInt32}, {u"b", nxtInt32}}));
    fields_ = dict_->FieldsDescriptor();
  }
  // Builds a buffer of RecordLength bytes and runs InitRecord on it, then sets only the values
  // that are given. An absent optional leaves its field as InitRecord left it, which the cases
  // read as NULL.
  std::vector<std::uint8_t> Record(std::optional<std::int32_t> aA, std::optional<std::int32_t> aB) {
    std::vector<std::uint8_t> rec(std::size_t(fields_->RecordLength()));
    fields_->InitRecord(rec.data());
    if (aA) fields_->SetRecordField(0, rec.data(), &*aA);
    if (aB) fields_->SetRecordField(1, rec.data(), &*aB);
    return rec;
  }
  TnxOwned<TnxServerDataDict> dict_;
  TnxFieldsDescriptor* fields_ = nullptr;
};

TEST_F(SqlColumnCalculatorTest, ValuesOfOneRecordAtATime) {
  struct Case {
    const char16_t* text;
    std::optional<std::int32_t> a, b;
    std::string value;
  };
  // A NULL operand makes + give NULL, and COALESCE skips the NULL a to give 7. For the third case,
  // 4 * 10 - 1 gives 39.
  const Case cases[] = {
      {u"a + b", 2, 3, "5"},
      {u"a + b", {}, 3, "NULL"},
      {u"a + b", 2, {}, "NULL"},
      {u"a * 10 - b", 4, 1, "39"},
      {u"CASE WHEN a > b THEN 'big' ELSE 'small' END", 9, 1, "big"},
      {u"COALESCE(a, b)", {}, 7, "7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.text));
    // The cursor is null here, so only non-BLOB columns can be read.
    TnxOwned<TnxSqlColumnCalculator> calc(platform::create<TnxSqlColumnCalculator>(fields_, nullptr, c.text));
    auto rec = Record(c.a, c.b);
    EXPECT_EQ(sqlharness::valueText(calc->GetValue(rec.data())), c.value);
    // The same compiled tree answers a second record.
    auto other = Record(1, 1);
    // For a + b, the same calculator then takes the record (1, 1) and must give 1 + 1 = 2.
    if (c.text == std::u16string_view(u"a + b")) {
      EXPECT_EQ(sqlharness::valueText(calc->GetValue(other.data())), "2");
    }
  }
}

TEST_F(SqlColumnCalculatorTest, SyntaxErrorCountsFromTheWrappedText) {
  std::string message;
  try {
    TnxOwned<TnxSqlColumnCalculator> calc(platform::create<TnxSqlColumnCalculator>(fields_, nullptr, u") a"));
  } catch (const EnxInternalSQLException& e) {
    message = platform::toUtf8(e.Message());
  }
  // The expected position, 23, lies past the end of the three characters that were passed, so the
  // position counts from a longer compiled text. Only the first 40 characters are compared
  // exactly.
  EXPECT_EQ(message.substr(0, 40), "DazavAV: Syntax error at line 1 pos 23: ");
  EXPECT_NE(message.find("expected: )"), std::string::npos);
}

TEST_F(SqlColumnCalculatorTest, UnknownColumnFailsWhenEvaluated) {
  // Construction happens outside EXPECT_THROW, so an unknown column must not fail at compile time;
  // it fails only when GetValue is called.
  TnxOwned<TnxSqlColumnCalculator> calc(platform::create<TnxSqlColumnCalculator>(fields_, nullptr, u"zz + 1"));
  auto rec = Record(1, 2);
  EXPECT_THROW(calc->GetValue(rec.data()), EnxBaseException);
}

// BLOB columns come through the cursor the record was read from: a memo
// gives its text, an empty memo NULL.
TEST_F(SqlColumnCalculatorTest, MemoColumnsReadThroughTheCursor) {
  MakeTable(u"notes", {{u"id", nxtInt32}, {u"m", nxtBlobMemo}},
            {{platform::Variant(1), platform::Variant(nxString(u"hello memo"))}, {platform::Variant(2), {}}});
  TnxAbstractCursor* cursor = nullptr;
  ASSERT_EQ(db_->CursorOpen(cursor, u"notes", u"", omReadOnly, smShared, 0, u"", -1, true, {}, 500, nullptr), 0);
  // Freed on every exit, including failed ASSERTs. The calculators below are declared later, so
  // they are destroyed before the cursor.
  struct FreeCursor {
    TnxAbstractCursor* c;
    ~FreeCursor() { TnxAbstractServerObject::Free(c); }
  } freeCursor{cursor};
  auto* sqlCursor = platform::objectAs<TnxSqlAbstractCursor>(cursor);
  ASSERT_NE(sqlCursor, nullptr);
  TnxFieldsDescriptor* fields = cursor->FieldsDescriptor();
  TnxOwned<TnxSqlColumnCalculator> memo(platform::create<TnxSqlColumnCalculator>(fields, cursor, u"m"));
  TnxOwned<TnxSqlColumnCalculator> sum(platform::create<TnxSqlColumnCalculator>(fields, cursor, u"id + 1"));
  std::vector<std::uint8_t> rec(std::size_t(fields->RecordLength()) + 4);
  std::vector<std::string> values;
  ASSERT_EQ(sqlCursor->sbcSetToBegin(), 0);
  // Reads until sbcRecordGetNext returns nonzero. Each row gives id + 1 and the memo, so row 2,
  // whose memo was left unset, reads 3|NULL.
  while (sqlCursor->sbcRecordGetNext(nxltNoLock, rec.data()) == 0)
    values.push_back(sqlharness::valueText(sum->GetValue(rec.data())) + "|" +
                     sqlharness::valueText(memo->GetValue(rec.data())));
  EXPECT_EQ(values, (std::vector<std::string>{"2|hello memo", "3|NULL"}));
}

}  // namespace
