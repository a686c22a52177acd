// Live results: a base table seen through the mapping cursor that
// SetMappingCursor builds, with computed columns from a fake calculator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeColumnCalculator.h"
#include "nxsdFilterEngineSQL.h"
#include "nxsqlProxiesLive.h"
#include "nxsqlProxiesTestSupport.h"

namespace {

using nxtest::addIndex;
using nxtest::proxyDictionary;
using platform::Variant;

// The SQL engine's filter statement for "id > N": passes records whose id
// exceeds N; any other text does not compile.
class LiveIdAboveStatement : public TnxBaseSqlFilterStatement {
  PL_CLASS_INFO_DECL()
 public:
  LiveIdAboveStatement(const TnxIntfPtr<InxFieldsSource>& aSource, const nxString& aText)
      : TnxBaseSqlFilterStatement(aSource, aText) {
    // Only text that begins with "id > " is accepted; anything else throws nxErrNotSupported,
    // which the filter test below expects to reach the caller as an EnxSqlDatabaseProxyException
    // with a nonzero code.
    if (!aText.starts_with(u"id > ")) throw EnxBaseException(nxErrNotSupported, u"Syntax error");
    // The five characters of "id > " are skipped and the rest is parsed as the limit, so "id > 1"
    // gives limit_ 1; std::stoi throws if no digits follow.
    limit_ = std::stoi(platform::toUtf8(aText.substr(5)));
    TnxFieldType type{};
    std::int32_t size = 0, dec = 0;
    TnxLocaleDescriptor* locale = nullptr;
    // Only the returned column index is kept; the type, size, decimals and locale that come back
    // are not used.
    column_ = ResolveFilterColumn(u"id", type, size, dec, locale);
  }

 protected:
  // With limit_ 1 the base ids 1, 2 and 3 give false, true, true, which is why the filter test
  // expects only the rows for 2 and 3.
  bool EvaluateFilter() override { return GetFilterColumnValue(column_).toInt32() > limit_; }

 private:
  std::int32_t limit_ = 0;
  std::int32_t column_ = -1;
};
// The class info registered here is what the filter test installs into SqlFilterStatementClass, so
// the engine builds this statement for filter text.
PL_CLASS_INFO_IMPL_TABLE(LiveIdAboveStatement, TnxBaseSqlFilterStatement, "LiveIdAboveStatement", nullptr,
                         platform::bindClassTable(nxSqlFilterStatementFuncs<LiveIdAboveStatement>))

class LiveResultTest : public nxtest::ProxyTest {
 protected:
  void SetUp() override {
    ProxyTest::SetUp();
    TnxServerDataDict* dict =
        proxyDictionary({{u"id", nxtInt32}, {u"name", nxtNullString, 20}, {u"note", nxtNullString, 20}});
    // ByNote keys on field 2 (note); the notes run c, b, a, which is the reverse of insertion
    // order, so reading through this index gives ids 3, 2, 1.
    addIndex(dict, u"ByNote", idAll, {2});
    Build(u"base", dict);
    TnxSqlTableProxy* base = Open(u"base");
    const char16_t* names[] = {u"one", u"two", u"three"};
    const char16_t* notes[] = {u"c", u"b", u"a"};
    for (std::int32_t i = 0; i < 3; ++i) {
      base->Insert();
      base->FieldNC(0)->SetValue(Variant(i + 1), false, true);
      base->FieldNC(1)->SetValue(Variant(nxString(names[i])), false, true);
      base->FieldNC(2)->SetValue(Variant(nxString(notes[i])), false, true);
      // An ASSERT in SetUp only leaves SetUp, so a failed Post stops the remaining inserts.
      ASSERT_EQ(base->Post(), 0);
    }
    // Both proxies are opened on the same table: reader_ reads the base rows and is what the
    // calculators are bound to, while live_ is the one given a mapping cursor.
    reader_ = Open(u"base");
    live_ = Open(u"base");
  }
  void TearDown() override {
    // SqlFilterStatementClass and the installed calculators are shared state, so they are cleared
    // here before the next test can see them.
    SqlFilterStatementClass = nullptr;
    sqltest::installFakeColumnCalculators(nullptr);
    ProxyTest::TearDown();
  }
  // The expression of a computed column; the tree lives as long as the test.
  TnxSqlNode* Expression(const char16_t* aText) {
    // Each base field's name and type is registered with the builder so an expression can refer to
    // it; calling this again overwrites the same entries.
    for (std::int32_t i = 0; i < reader_->FieldCount(); ++i) {
      sqltest::TFakeOperand operand;
      operand.Type = reader_->FieldNC(i)->GetType();
      builder_.Names[reader_->FieldNC(i)->Name()] = operand;
    }
    // Each built tree is kept in trees_ so the node handed to SetMappingCursor is not freed while
    // the test runs.
    trees_.push_back(builder_.Build(aText));
    return trees_.back().Node;
  }
  // "v1/v2/..." of each record the mapped table reads from First on.
  static std::vector<std::string> Rows(TnxSqlTableProxy* aTable) {
    std::vector<std::string> rows;
    // When First returns false, as it does on an empty table, the vector comes back empty.
    for (bool ok = aTable->First(); ok; ok = aTable->Next()) {
      std::string row;
      for (std::int32_t i = 0; i < aTable->FieldCount(); ++i)
        row += (i ? "/" : "") + platform::toUtf8(aTable->FieldNC(i)->GetValue().toString());
      rows.push_back(row);
    }
    return rows;
  }

  sqltest::ExprBuilder builder_;
  std::vector<sqltest::TExprTree> trees_;
  TnxSqlTableProxy* reader_ = nullptr;
  TnxSqlTableProxy* live_ = nullptr;
};

TEST_F(LiveResultTest, ComputedColumnsAreEvaluatedOverTheBaseRecord) {
  // The calculators are bound to reader_, the proxy whose fields the expression names came from.
  sqltest::installFakeColumnCalculators(reader_);
  TnxSqlNode* twice = Expression(u"id * 2");
  // The column takes the shape the caller gives (the copied result's).
  live_->SetMappingCursor(nxString(), {{u"name", nullptr}, {u"tw?ce", twice, nxtFmtBCD, 22, 2}});
  TnxSqlTableProxy* mapped = live_->MappedTable();
  ASSERT_NE(mapped, nullptr);
  ASSERT_EQ(mapped->FieldCount(), 2);
  EXPECT_EQ(mapped->FieldNC(1)->Name(), u"tw_ce") << "the name made safe";
  EXPECT_EQ(mapped->FieldNC(1)->GetRealType(), nxtFmtBCD) << "the given type";
  EXPECT_EQ(mapped->FieldNC(1)->GetSize(), 22) << "the given size";
  // Each value is id * 2, so ids 1, 2, 3 give 2, 4, 6.
  EXPECT_EQ(Rows(mapped), (std::vector<std::string>{"one/2", "two/4", "three/6"}));
}

TEST_F(LiveResultTest, KeyFieldsOfTheActiveIndexAreKeptHidden) {
  // The index is set before the mapping cursor is built so that its key fields are known when the
  // columns are chosen.
  live_->SetIndex(u"ByNote");
  live_->SetMappingCursor(nxString(), {{u"name", nullptr}});
  TnxSqlTableProxy* mapped = live_->MappedTable();
  // Only "name" was asked for; the second column is the index key "note", added by the mapping.
  ASSERT_EQ(mapped->FieldCount(), 2);
  EXPECT_EQ(mapped->FieldNC(1)->Name(), u"note");
  EXPECT_TRUE(mapped->FieldNC(1)->IsHidden());
  EXPECT_FALSE(mapped->FieldNC(0)->IsHidden());
  EXPECT_EQ(Rows(mapped), (std::vector<std::string>{"three/a", "two/b", "one/c"})) << "in the index's order";
}

TEST_F(LiveResultTest, AnEditThroughTheMappingCursorChangesTheBaseRow) {
  live_->SetMappingCursor(nxString(), {{u"id", nullptr}, {u"name", nullptr}});
  TnxSqlTableProxy* mapped = live_->MappedTable();
  ASSERT_TRUE(mapped->First());
  while (mapped->FieldNC(0)->GetValue().toInt32() != 2) ASSERT_TRUE(mapped->Next());
  // The current record is fetched again with a write lock before it is changed and Update is
  // called.
  ASSERT_EQ(mapped->GetRecordByID(mapped->GetCurrentRecordID(), nxltWriteLock), 0);
  mapped->FieldNC(1)->SetValue(Variant(u"TWO"), false, true);
  ASSERT_EQ(mapped->Update(), 0);
  std::vector<std::string> names;
  for (bool ok = reader_->First(); ok; ok = reader_->Next())
    names.push_back(platform::toUtf8(reader_->FieldNC(1)->GetValue().toString()) + "/" +
                    platform::toUtf8(reader_->FieldNC(2)->GetValue().toString()));
  // Rows are read in base order; only name changed for id 2, and note "b", which the mapping did
  // not carry, is unchanged.
  EXPECT_EQ(names, (std::vector<std::string>{"one/c", "TWO/b", "three/a"})) << "unmapped fields kept";
}

TEST_F(LiveResultTest, ARaisingCalculatorGivesAResultCode) {
  // The second argument makes the installed calculators raise when they are evaluated.
  sqltest::installFakeColumnCalculators(reader_, true);
  live_->SetMappingCursor(nxString(), {{u"id", nullptr}, {u"bad", Expression(u"id + 1"), nxtInt32, 4, 0}});
  TnxAbstractCursor* cursor = live_->MappingCursor();
  ASSERT_NE(cursor, nullptr);
  // The buffer is four bytes longer than the mapped table's record length.
  std::vector<std::uint8_t> record(std::size_t(live_->MappedTable()->RecordLen()) + 4);
  ASSERT_EQ(cursor->SetToBegin(), 0);
  // The raised error is expected to come back as a nonzero result from RecordGetNext, not as an
  // exception.
  EXPECT_NE(cursor->RecordGetNext(nxltNoLock, record.data()), 0);
}

TEST_F(LiveResultTest, TheFilterTextFiltersTheBaseRecords) {
  // With this class installed, "id > 1" compiles into a LiveIdAboveStatement with limit 1.
  SqlFilterStatementClass = &LiveIdAboveStatement::staticClassInfo();
  live_->SetMappingCursor(u"id > 1", {{u"id", nullptr}, {u"name", nullptr}});
  EXPECT_EQ(Rows(live_->MappedTable()), (std::vector<std::string>{"2/two", "3/three"}));
  TnxSqlTableProxy* other = Open(u"base");
  try {
    // "name is odd" does not start with "id > ", so the statement's constructor throws.
    other->SetMappingCursor(u"name is odd", {{u"id", nullptr}});
    ADD_FAILURE() << "a filter that does not compile was taken";
  } catch (const EnxSqlDatabaseProxyException& e) {
    EXPECT_NE(e.ErrorCode(), 0);
  }
  // A failed SetMappingCursor leaves the proxy without a mapping cursor.
  EXPECT_EQ(other->MappingCursor(), nullptr);
}

TEST_F(LiveResultTest, AnUnknownColumnOrAMissingCalculatorIsRefused) {
  // A column name that is not in the base table throws EnxInternalSQLException.
  EXPECT_THROW(live_->SetMappingCursor(nxString(), {{u"nope", nullptr}}), EnxInternalSQLException);
  EXPECT_EQ(live_->MappingCursor(), nullptr);
  // No calculators are installed in this test, so a computed column is refused with
  // EnxSqlTableProxyException.
  EXPECT_THROW(live_->SetMappingCursor(nxString(), {{u"x", Expression(u"id")}}), EnxSqlTableProxyException);
  EXPECT_EQ(live_->MappingCursor(), nullptr);
  // The proxy still reads its table.
  EXPECT_TRUE(live_->First());
}

}  // namespace
