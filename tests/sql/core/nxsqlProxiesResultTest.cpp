// Result tables over the real server engine: quick indices, sorting,
// DISTINCT, TOP and sorted copies, renames, duplicates, clones, cursor
// transplants and external indices, with their refusals and failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nxExpectCode.h"
#include "nxsdDataDictionaryRefInt.h"
#include "nxsdServerEngineEngine.h"
#include "nxsqlProxiesFieldDefs.h"
#include "nxsqlProxiesTestSupport.h"

namespace {

using nxtest::addIndex;
using nxtest::expectCode;
using nxtest::proxyDictionary;
using platform::Variant;

// A row of (a, b): a Int32, b NullString(10); nullopt-like "N" means NULL.
struct ResultRow {
  // Fill parses this text with std::stoi, so it must be an integer unless it is "N".
  const char* a;
  const char* b;
};

// Vetoes every record insert of the cursors made while armed.
class VetoInsertExtender : public TnxBaseEngineExtender {
 public:
  // The extender registers only for record inserts.
  VetoInsertExtender(TnxBaseEngineMonitor* aMonitor, TnxExtendableServerObject* aObject, TnxResult aCode)
      : TnxBaseEngineExtender(aMonitor, aObject, TnxEngineActions{eaRecordInsert}), code_(aCode) {}
  // Any action other than an insert is let through with result 0.
  TnxResult Notify(TnxEngineAction aAction, bool, TnxEngineArgs) override {
    return aAction == eaRecordInsert ? code_ : 0;
  }

 private:
  TnxResult code_;
};

// The monitor attaches a vetoing extender to each table cursor created while armed is true. Other
// server objects, and cursors created while it is disarmed, are left alone.
class VetoInsertMonitor : public TnxBaseEngineMonitor {
 public:
  using TnxBaseEngineMonitor::TnxBaseEngineMonitor;
  void ExtendableObjectCreated(TnxExtendableServerObject* aObject) override {
    if (armed && platform::objectAs<TnxServerTableCursor>(aObject))
      platform::create<VetoInsertExtender>(this, aObject, code);
  }
  bool armed = false;
  // The default veto code is 9999, which is the code the CopyLimited test expects to see raised.
  TnxResult code = 9999;
};

// A table cursor whose record copy fails with kCode.
class FailingCopyCursor : public TnxServerTableCursor {
 public:
  // This distinctive result lets the test recognise the failure in the exception it raises.
  static constexpr TnxResult kCode = 9732;
  using TnxServerTableCursor::TnxServerTableCursor;
  // Every record copy fails without reading its arguments or touching any record.
  TnxResult sbcCopyRecords(TnxAbstractCursor*, TnxBlobCopyMode, std::uint32_t, bool) override { return kCode; }
};

const std::vector<ResultRow> kFiveRows = {{"1", "a"}, {"2", "b"}, {"3", "c"}, {"4", "d"}, {"5", "e"}};

// SetUp gives each test a table "t" with columns (a Int32, b NullString(10), c Int32) and an index
// "ByA" on a, opened as t_.
class ResultTableTest : public nxtest::ProxyTest {
 protected:
  void SetUp() override {
    ProxyTest::SetUp();
    TnxServerDataDict* dict = proxyDictionary({{u"a", nxtInt32}, {u"b", nxtNullString, 10}, {u"c", nxtInt32}});
    addIndex(dict, u"ByA", idAll, {0});
    Build(u"t", dict);
    t_ = Open(u"t");
    ASSERT_NE(t_, nullptr);
  }
  // A temporary table shaped like "t" holding aRows.
  TnxSqlTableProxy* TempWith(const std::vector<ResultRow>& aRows) {
    // The field definitions are taken from t_, so every temporary table here shares t's three
    // columns.
    TnxOwned<TnxSqlFieldDefList> defs(t_->ExtractFieldDef());
    TnxSqlTableProxy* table = proxy_->CreateTemporaryTableWithoutIndex(*defs);
    // The table joins tables_, the same list that Owned adds results to.
    tables_.push_back(table);
    Fill(table, aRows);
    return table;
  }
  void Fill(TnxSqlTableProxy* aTable, const std::vector<ResultRow>& aRows) {
    for (const ResultRow& row : aRows) {
      aTable->Insert();
      if (std::string(row.a) != "N") aTable->FieldNC(0)->SetValue(Variant(std::stoi(row.a)), false, true);
      if (std::string(row.b) != "N") aTable->FieldNC(1)->SetValue(Variant(platform::fromUtf8(row.b)), false, true);
      // Column c, when present, is always set to 0, so rows differ only in a and b.
      if (aTable->FieldCount() > 2) aTable->FieldNC(2)->SetValue(Variant(0), false, true);
      // ASSERT_EQ in a helper ends only Fill, not the test that called it.
      ASSERT_EQ(aTable->Post(), 0);
    }
  }
  // "a,b" of each row from First on, N for NULL.
  static std::vector<std::string> Rows(TnxSqlTableProxy* aTable) {
    std::vector<std::string> rows;
    for (bool ok = aTable->First(); ok; ok = aTable->Next()) {
      const Variant a = aTable->FieldNC(0)->GetValue(), b = aTable->FieldNC(1)->GetValue();
      rows.push_back((a.isNull() ? "N" : std::to_string(a.toInt32())) + "," +
                     (b.isNull() ? "N" : platform::toUtf8(b.toString())));
    }
    return rows;
  }
  TnxSqlTableProxy* Owned(TnxSqlTableProxy* aTable) {
    tables_.push_back(aTable);
    return aTable;
  }
  // The level starts at -1, and that value stays if the call fails. A level of 0 or more counts as
  // an open transaction.
  bool InTransaction() {
    std::int32_t level = -1;
    return db_->TransactionGetLevel(level) == 0 && level >= 0;
  }
  // The returned builder forwards its six arguments to aTable's BuildIndexOnAllFields, which lets
  // Sort build the all-fields index.
  TnxSqlIndexDescBuilder AllFields(TnxSqlTableProxy* aTable) {
    return [aTable](TnxSqlContext* c, TnxBaseTableDescriptor* d, const TnxSqlColumnResolver& r, bool cs, bool ic,
                    bool sa) { return aTable->BuildIndexOnAllFields(c, d, r, cs, ic, sa); };
  }

  TnxSqlTableProxy* t_ = nullptr;
};

// A temporary result gets an index only when one is named at creation: the plain one reports zero
// indices but still reads all five rows, and the sorted one reports exactly the single index asked
// for.
TEST_F(ResultTableTest, ResultTablesKeepNoIndexBeyondTheOneAskedFor) {
  TnxOwned<TnxSqlFieldDefList> defs(t_->ExtractFieldDef());
  TnxSqlTableProxy* plain = Owned(proxy_->CreateTemporaryTableWithoutIndex(*defs));
  EXPECT_EQ(plain->IndexCount(), 0);
  Fill(plain, kFiveRows);
  EXPECT_EQ(Rows(plain).size(), 5u) << "read in record order";
  // The sort array starts zeroed, and with a column count of 1 only its first slot is read; slot
  // value 1 selects column b.
  TnxSqlSortArray columns{};
  columns[0] = 1;
  TnxSqlTableProxy* sorted = Owned(proxy_->CreateTemporaryTableWithIndex(*defs, 1, columns, u"ByB"));
  ASSERT_EQ(sorted->IndexCount(), 1);
  EXPECT_EQ(sorted->IndexName(0), u"ByB");
}

// Each case pairs a row count with a number of rows skipped from the current row.
TEST_F(ResultTableTest, CopyLimitedCopiesAWindowOfRows) {
  TnxSqlTableProxy* source = TempWith(kFiveRows);
  struct Case {
    std::int64_t count, begin;
    std::vector<std::string> rows;
  };
  // The caller stands on the first row; LimitBegin rows are skipped from it.
  const Case cases[] = {
      {0, 0, {}},
      {-1, 0, {}},
      {2, 0, {"1,a", "2,b"}},
      {2, 2, {"3,c", "4,d"}},
      {10, 3, {"4,d", "5,e"}},
      {1, 4, {"5,e"}},
      {3, 5, {}},  // beyond the end
      {3, 9, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " from " << c.begin);
    // The copy starts from wherever the source stands, so each case goes back to the first row
    // before copying.
    ASSERT_TRUE(source->First());
    TnxSqlTableProxy* top = Owned(source->CopyLimited(c.count, c.begin, false, false));
    EXPECT_TRUE(top->IsTemp());
    EXPECT_EQ(Rows(top), c.rows);
  }
  // An empty source gives an empty copy.
  EXPECT_EQ(Rows(Owned(TempWith({})->CopyLimited(5, 0, false, false))), std::vector<std::string>{});
  // No case may leave a transaction open behind it.
  EXPECT_FALSE(InTransaction());
}

TEST_F(ResultTableTest, CopyLimitedRaisesWhenARowDoesNotPost) {
  TnxSqlTableProxy* source = TempWith(kFiveRows);
  // The monitor is armed only after the source is filled, so the veto reaches only cursors created
  // by the copy. The vetoing insert result 9999 is then raised as the exception's code.
  auto* monitor = platform::create<VetoInsertMonitor>();
  monitor->SetServerEngine(engine_);
  monitor->Open();
  monitor->armed = true;
  ASSERT_TRUE(source->First());
  expectCode<EnxSqlTableProxyException>([&] { Owned(source->CopyLimited(3, 0, false, false)); }, 9999);
  // The monitor is disarmed before the later checks, so no other table cursor made by the fixture
  // gets an extender.
  monitor->armed = false;
  EXPECT_FALSE(InTransaction()) << "the copy's transaction rolled back";
  monitor->Close();
  platform::TObject::free(monitor);
}

// CopyUnique(nullptr, caseSensitive, ...) keeps one row per group of equal (a, b) values.
TEST_F(ResultTableTest, CopyUniqueKeepsOneRowOfEachGroup) {
  struct Case {
    std::vector<ResultRow> rows;
    bool caseSensitive;
    std::vector<std::string> unique;
  };
  const Case cases[] = {
      {{{"1", "N"}, {"1", "N"}, {"2", "x"}}, true, {"1,N", "2,x"}},  // NULLs in the same columns are one row
      {{{"2", "x"}, {"2", "X"}, {"2", "x"}}, true, {"2,X", "2,x"}},
      {{{"2", "x"}, {"2", "X"}, {"2", "x"}}, false, {"2,x"}},
      {{{"N", "N"}, {"1", "N"}, {"N", "N"}}, true, {"N,N", "1,N"}},
      {{}, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows.size());
    TnxSqlTableProxy* source = TempWith(c.rows);
    TnxSqlTableProxy* unique = Owned(source->CopyUnique(nullptr, c.caseSensitive, false, false, false, false));
    std::vector<std::string> rows = Rows(unique);
    // Without case sensitivity, only the number of rows is checked, since either spelling of the
    // group may survive.
    if (!c.caseSensitive) {
      ASSERT_EQ(rows.size(), c.unique.size());
    } else {
      EXPECT_EQ(rows, c.unique);
    }
  }
  EXPECT_FALSE(InTransaction());
}

// HasDuplicates(nullptr, true) does not match NULLs with each other, unlike CopyUnique above. So
// two "1,N" rows do not count as duplicates, while a repeated "1,a" does.
TEST_F(ResultTableTest, HasDuplicatesTreatsNullsAsDifferent) {
  struct Case {
    std::vector<ResultRow> rows;
    bool duplicates;
  };
  const Case cases[] = {
      {{{"1", "N"}, {"1", "N"}}, false},
      {{{"1", "a"}, {"2", "a"}, {"1", "a"}}, true},
      {{{"1", "a"}, {"2", "a"}}, false},
      {{}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows.size());
    EXPECT_EQ(TempWith(c.rows)->HasDuplicates(nullptr, true), c.duplicates);
  }
}

// On a temporary result, Sort builds an index named "IndexOnAllFields" from the AllFields builder
// and orders reads by it.
TEST_F(ResultTableTest, SortUsesAnIndexOrReordersKeysTooWideForAPage) {
  TnxSqlTableProxy* source = TempWith({{"3", "c"}, {"1", "a"}, {"2", "b"}});
  EXPECT_EQ(source->Sort(nullptr, AllFields(source), nullptr, true, false), 0);
  EXPECT_TRUE(source->IndexExists(u"IndexOnAllFields"));
  EXPECT_EQ(Rows(source), (std::vector<std::string>{"1,a", "2,b", "3,c"}));
  const std::int32_t indices = source->IndexCount();
  // A second Sort finds the index already present and only selects it, so the index count stays
  // the same.
  EXPECT_EQ(source->Sort(nullptr, AllFields(source), nullptr, true, false), 0) << "the index is there: just set";
  EXPECT_EQ(source->IndexCount(), indices);

  // A result whose text column is too wide for a key on a 4 KB page.
  TnxOwned<TnxSqlFieldDefList> defs(platform::create<TnxSqlFieldDefList>());
  // Column b is 2000 characters wide, so a key holding it does not fit on a 4 KB page.
  defs->AddField(u"a", u"", nxtInt32, 0, 0, 1, 1, false, dtNull, Variant(), false, nullptr, false, nullptr);
  defs->AddField(u"b", u"", nxtNullString, 2000, 0, 1, 1, false, dtNull, Variant(), false, nullptr, false, nullptr);
  TnxSqlTableProxy* wide = Owned(proxy_->CreateTemporaryTableWithoutIndex(*defs));
  Fill(wide, {{"3", "c"}, {"1", "a"}, {"2", "b"}});
  // Asking for an index on (a, b) raises nothing, yet no index named "quick" exists afterwards. An
  // index on a alone is built normally.
  wide->AddIndex(u"quick", u"", {u"a", u"b"}, idAll, false, true);
  EXPECT_FALSE(wide->IndexExists(u"quick")) << "silently absent";
  wide->AddIndex(u"narrow", u"", {u"a"}, idAll, false, true);
  EXPECT_TRUE(wide->IndexExists(u"narrow"));
  // With no key able to hold every column, Sort returns 0 without creating an index; the rows
  // themselves are rewritten in order.
  EXPECT_EQ(wide->Sort(nullptr, AllFields(wide), nullptr, true, false), 0);
  EXPECT_FALSE(wide->IndexExists(u"IndexOnAllFields"));
  EXPECT_EQ(Rows(wide), (std::vector<std::string>{"1,a", "2,b", "3,c"})) << "physically reordered";
}

TEST_F(ResultTableTest, IndexRefusals) {
  // On the persistent table "t", Sort raises "Error setting sorting index" instead of building an
  // index.
  expectCode<EnxInternalSQLException>([&] { t_->Sort(nullptr, AllFields(t_), nullptr, true, false); }, 0,
                                      u"Error setting sorting index");
  TnxSqlTableProxy* temp = TempWith({});
  expectCode<EnxInternalSQLException>([&] { temp->AddIndex(u"q", u"", {u"zz"}, idAll, false, true); }, 0,
                                      u"Error in AddIndex list. Unknown column:zz");
  Build(u"blobby", proxyDictionary({{u"a", nxtInt32}, {u"m", nxtBlobMemo}}));
  TnxSqlTableProxy* blobby = Open(u"blobby");
  TnxBaseTableDescriptor* dict = blobby->Cursor()->GetTableDescriptor();
  expectCode<EnxSqlTableProxyException>(
      [&] { TnxOwned<TnxIndexDescriptor>(blobby->BuildIndexOnAllFields(nullptr, dict, nullptr, true, false, true)); }, 0,
      u"Columns of large object type are not allowed in contexts where ordering is required: m.");
  TnxOwned<TnxIndexDescriptor> ignoring(blobby->BuildIndexOnAllFields(nullptr, dict, nullptr, true, true, true));
  EXPECT_EQ(platform::objectAs<TnxCompKeyDescriptor>(ignoring->KeyDescriptor())->KeyFieldCount(), 1);
  // CREATE INDEX: too wide, a taken constraint name, a second primary key.
  std::vector<TnxIndexFieldDef> byB{TnxIndexFieldDef(1, false, true, 0u, 0u, nbTop)};
  // The fourth argument marks the index as the primary key, and "PKB" is its constraint name. The
  // new index becomes the default index, and the constraint name looks it up.
  t_->AddIndex(u"k", u"", idNull, true, byB, u"PKB");
  EXPECT_EQ(t_->DefaultIndex(), u"k");
  EXPECT_EQ(t_->IndexNameByProperty(u"PKB", false), u"k");
  // A second index may not reuse the constraint name, and a second primary key is refused whatever
  // its name.
  expectCode<EnxInternalSQLException>([&] { t_->AddIndex(u"k2", u"", idAll, false, byB, u"PKB"); }, 0,
                                      u"Constraint name already in use: \"PKB\"");
  expectCode<EnxInternalSQLException>([&] { t_->AddIndex(u"k3", u"", idAll, true, byB, u""); }, 0,
                                      u"Table t already has a primary key");
  t_->DeleteIndex(u"k");
  EXPECT_FALSE(t_->IndexExists(u"k"));
  // A proxy opened read-only refuses AddIndex with nxErrTableReadOnly.
  TnxSqlTableProxy* readOnly = Open(u"t", omReadOnly);
  expectCode<EnxSqlTableProxyException>([&] { readOnly->AddIndex(u"k4", u"", idAll, false, byB, u""); },
                                        nxErrTableReadOnly);
}

TEST_F(ResultTableTest, AddIndexBuildsOverExistingRows) {
  // The rows are inserted before the index exists, so AddIndex must take in the existing rows.
  Fill(t_, {{"2", "b"}, {"1", "B"}, {"3", "a"}});
  // The second argument makes the key descending, and the third makes it ignore case.
  std::vector<TnxIndexFieldDef> byB{TnxIndexFieldDef(1, true, true, 0u, 0u, nbTop)};
  t_->AddIndex(u"ByBDesc", u"", idAll, false, byB, u"");
  t_->SetIndex(u"ByBDesc");
  std::vector<std::string> rows = Rows(t_);
  ASSERT_EQ(rows.size(), 3u);
  // Under descending, case-ignoring order, "b" and "B" tie, so only the last row, "3,a", is
  // certain.
  EXPECT_EQ(rows.back(), "3,a") << "descending, case ignored";
}

TEST_F(ResultTableTest, ExternalIndices) {
  Fill(t_, {{"3", "c"}, {"1", "b"}, {"2", "a"}});
  struct Case {
    std::vector<nxString> columns;
    bool built;
  };
  // AddExternalIndex returns whether it built the index; a refusal is reported by the result, not
  // by an exception. A four-column list is refused, and so is a list that an existing index
  // ("ByA") already leads with.
  const Case cases[] = {
      {{u"a", u"b", u"c", u"a"}, false},  // four columns
      {{u"a"}, false},                    // "ByA" leads with a
      {{u"b"}, true},
      {{u"b", u"c"}, true},
  };
  std::int32_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.columns.size());
    // The case names run X0 to X3, so X2 is the index on b alone.
    const nxString name = u"X" + platform::fromUtf8(std::to_string(n++));
    EXPECT_EQ(t_->AddExternalIndex(name, c.columns), c.built);
    EXPECT_EQ(t_->IndexExists(name), c.built);
  }
  EXPECT_TRUE(t_->HasExternalIndices());
  // Reusing a name raises, even though a refused request only returns false.
  expectCode<EnxInternalSQLException>([&] { t_->AddExternalIndex(u"X2", {u"c"}); }, 0,
                                      u"An index named X2 already exists on this table");
  // Iterating through the index gives the base rows in key order.
  t_->SetIndex(u"X2");
  std::vector<std::string> seen;
  // Iterating with X2 set visits the base rows in order of b, giving a, b, c.
  t_->Iterate(
      [&](void*) {
        seen.push_back(std::to_string(t_->FieldNC(0)->GetValue().toInt32()) + "," +
                       platform::toUtf8(t_->FieldNC(1)->GetValue().toString()));
        return true;
      },
      nullptr, false, true);
  EXPECT_EQ(seen, (std::vector<std::string>{"2,a", "1,b", "3,c"}));
  // Removing the external indices drops every one of them, including X2.
  t_->RemoveExternalIndices();
  EXPECT_FALSE(t_->HasExternalIndices());
  EXPECT_FALSE(t_->IndexExists(u"X2"));
}

TEST_F(ResultTableTest, AThinCloneHasOnlyTheSequentialIndexAndNoReferences) {
  // "detail" has a reference from its field 1 to table "t" through "ByA", with a required-target
  // action.
  TnxServerDataDict* detail = proxyDictionary({{u"id", nxtInt32}, {u"t", nxtInt32}});
  addIndex(detail, u"ByT", idAll, {1});
  TnxReferenceDescriptor* ref = nxEnsureRefIntegrityDescriptor(detail)->AddReference();
  static_cast<TnxTableTargetCursorDescriptor*>(ref->TargetCursor())->SetTableName(u"t");
  ref->SetTargetIndex(u"ByA");
  static_cast<TnxFieldSourceDescriptor*>(ref->AddSource())->SetFieldNumber(1);
  ref->AddAction(&TnxTargetRequiredActionDescriptor::staticClassInfo());
  Build(u"detail", detail);
  TnxSqlTableProxy* source = Open(u"detail");
  ASSERT_NE(source, nullptr);
  const std::vector<nxString> names{u"x", u"y"};
  // The clone renames the two columns to x and y.
  source->CloneTable(nxString(), u"copy", true, &names, true);
  TnxSqlTableProxy* copy = Open(u"copy");
  ASSERT_NE(copy, nullptr);
  // The clone keeps neither "ByT" nor the reference descriptor; only the sequential access index
  // remains. The descriptor list may be missing altogether, or may lack a "RefIntegrity" entry (a
  // negative lookup result).
  EXPECT_EQ(copy->IndexCount(), 1);
  EXPECT_EQ(copy->IndexName(0), u"Sequential Access Index");
  TnxCustomDescsDescriptor* customs = copy->Cursor()->GetTableDescriptor()->CustomDescsDescriptor();
  EXPECT_TRUE(!customs || customs->GetCustomDescriptorFromName(u"RefIntegrity") < 0);
  EXPECT_EQ(copy->FieldNC(0)->Name(), u"x");
  EXPECT_EQ(copy->FieldNC(1)->Name(), u"y");
}

TEST_F(ResultTableTest, CloneCopiesRowsIntoPersistentAndLocalTemporaryTables) {
  Fill(t_, {{"1", "a"}, {"2", "b"}});
  // Cloning with a false last flag keeps "ByA", so the copy can be read in key order.
  t_->CloneTable(nxString(), u"full", true, nullptr, false);
  TnxSqlTableProxy* full = Open(u"full");
  full->SetIndex(u"ByA");
  EXPECT_EQ(Rows(full), (std::vector<std::string>{"1,a", "2,b"}));
  // A "#" name makes a local temporary table, which holds the two copied rows.
  t_->CloneTable(nxString(), u"#tmp", true, nullptr, true);
  TnxSqlTableProxy* tmp = Open(u"#tmp");
  ASSERT_NE(tmp, nullptr);
  EXPECT_EQ(Rows(tmp).size(), 2u);
  // "#INDICES" is refused as a reserved name.
  expectCode<EnxSqlProxyException>([&] { t_->CloneTable(nxString(), u"#INDICES", false, nullptr, true); }, 0,
                                    u"\"#INDICES\" is a reserved table name");
}

TEST_F(ResultTableTest, RenameDuplicateAndTransplant) {
  TnxSqlTableProxy* source = TempWith({{"1", "a"}, {"2", "b"}});
  // Only the first two columns get new names; the third keeps its name c.
  TnxSqlTableProxy* renamed = Owned(source->RenameColumns({u"p", u"q"}, false));
  EXPECT_EQ(renamed->FieldNC(0)->Name(), u"p");
  EXPECT_EQ(renamed->FieldNC(1)->Name(), u"q");
  EXPECT_EQ(renamed->FieldNC(2)->Name(), u"c");
  EXPECT_EQ(Rows(renamed), (std::vector<std::string>{"1,a", "2,b"}));

  Fill(t_, {{"7", "x"}});
  // Duplicate returns a temporary table with its own cursor and the same rows.
  TnxSqlTableProxy* twin = Owned(t_->Duplicate());
  EXPECT_TRUE(twin->IsTemp());
  EXPECT_NE(twin->Cursor(), t_->Cursor());
  EXPECT_EQ(Rows(twin), (std::vector<std::string>{"7,x"}));

  // The proxy over "t" takes the result's cursor; its field proxies follow.
  TnxSqlFieldProxy* a = t_->FieldNC(0);
  // The source leaves the tracked list before its cursor moves to t_. After the move, t_ reads the
  // result's rows, and its field proxy objects stay the same pointers.
  std::erase(tables_, source);
  t_->TransplantCursorFrom(source);
  EXPECT_EQ(t_->FieldNC(0), a);
  EXPECT_EQ(Rows(t_), (std::vector<std::string>{"1,a", "2,b"}));
}

TEST_F(ResultTableTest, IterationWithoutACopyReadsEachRecordInPlace) {
  Fill(t_, {{"1", "a"}, {"2", "b"}});
  std::uint8_t* own = t_->RecordBuffer();
  // Whether or not each record is copied, Iterate visits the rows in order and leaves the proxy's
  // record buffer pointer unchanged.
  for (const bool copy : {false, true}) {
    SCOPED_TRACE(copy);
    std::vector<std::string> seen;
    t_->Iterate(
        [&](void*) {
          seen.push_back(platform::toUtf8(t_->FieldNC(1)->GetValue().toString()));
          return true;
        },
        nullptr, false, copy);
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(t_->RecordBuffer(), own);
  }
}

// --------------------------------------------------------------- sorted copy

TEST_F(ResultTableTest, CopySortedOnAllFieldsSortsUpToItsKeyLimit) {
  // Sorting on every field puts the two a=1 rows in order of b, so "1,a" comes before "1,z".
  Fill(t_, {{"2", "b"}, {"1", "z"}, {"1", "a"}});
  TnxSqlTableProxy* sorted = Owned(t_->CopySortedOnAllFields());
  EXPECT_EQ(Rows(sorted), (std::vector<std::string>{"1,a", "1,z", "2,b"}));
  struct Case {
    std::int32_t fields;
    bool refused;
  };
  // A table with 64 integer columns can be sorted on all of them, giving 64 segments; with 65, the
  // copy is refused. The blob column in each table is left out of the key, so it adds no segment.
  for (const Case c : {Case{64, false}, Case{65, true}}) {
    SCOPED_TRACE(c.fields);
    std::vector<nxString> names;
    for (std::int32_t f = 0; f < c.fields; ++f) names.push_back(u"f" + platform::fromUtf8(std::to_string(f)));
    std::vector<nxtest::ProxyTestField> fields;
    for (const nxString& name : names) fields.push_back({name.c_str(), nxtInt32});
    fields.push_back({u"m", nxtBlobMemo});  // large objects are not sort keys
    const nxString table = u"w" + platform::fromUtf8(std::to_string(c.fields));
    Build(table, proxyDictionary(fields));
    TnxSqlTableProxy* wide = Open(table);
    if (c.refused) {
      expectCode<EnxSqlTableProxyException>([&] { Owned(wide->CopySortedOnAllFields()); }, 0,
                                            u"Too many columns to sort on");
    } else {
      TnxSqlTableProxy* copy = Owned(wide->CopySortedOnAllFields());
      EXPECT_EQ(copy->GetSegments(), 64);
    }
  }
}

TEST_F(ResultTableTest, CopySortedOnAllFieldsRaisesWhenTheCopyFails) {
  Fill(t_, {{"1", "a"}});
  TnxServerTableCursor* plain = OpenCursor(u"t");
  // The failing cursor is built over the same table as the plain cursor, which is then freed. The
  // proxy wraps the failing cursor, so the copy's failure code kCode becomes the exception's code.
  auto* cursor = platform::create<FailingCopyCursor>(db_, plain->Table(), 0u, omReadWrite, smShared, nxString(), -1,
                                                     false, false);
  TnxAbstractServerObject::Free(plain);
  TnxSqlTableProxy* failing = Proxy(cursor, u"t");
  expectCode<EnxSqlTableProxyException>([&] { Owned(failing->CopySortedOnAllFields()); }, FailingCopyCursor::kCode);
}

}  // namespace
