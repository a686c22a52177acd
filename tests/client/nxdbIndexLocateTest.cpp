// Locate and Lookup of the index dataset through an index (its own cursor or
// a cached secondary cursor), the prefix search on integer keys, and the
// answers to data providers.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "nxClientTestKit.h"
#include "nxTestIndexDataset.h"
#include "nxdbConversion.h"
#include "plDbParams.h"

namespace {

using namespace platform;

// One row of the "codes" table; the members follow the field numbers 0 to 3 (ID, Grp, Code, Name)
// that SetUp adds, in that order.
struct Code {
  std::int32_t id;
  std::int32_t grp;
  std::int32_t code;
  const char16_t* name;
};

// Codes 5, 125 and 1300 are chosen so that the digit prefix 12 matches only 125 and 13 only 1300.
// Group 1 holds IDs 1 and 2. Ignoring case, the names sort apple, Apricot, Banana, so "ap" matches
// two of them.
const Code kCodes[] = {{1, 1, 5, u"Banana"}, {2, 1, 125, u"Apricot"}, {3, 2, 1300, u"apple"}};

class IndexLocate : public ::testing::Test {
 protected:
  IndexLocate() { nxdbConversionInitialize(); }
  // Datasets are freed newest first, and all of them before nxdbConversionFinalize runs, which
  // undoes the initialization done in the constructor.
  ~IndexLocate() override {
    for (auto it = objects_.rbegin(); it != objects_.rend(); ++it) TObject::free(*it);
    nxdbConversionFinalize();
  }

  // "codes": ID, Grp, Code, Name; indices (in this order) the table's
  // "Sequential Access Index", "ByName" (unique, ignoring case), "ByID"
  // (unique, the default), "ByCode" and "ByGrpCode" (Grp;Code).
  void SetUp() override {
    TnxOwned<TnxServerDataDict> dict(create<TnxServerDataDict>());
    TnxFieldsDescriptor* f = dict->FieldsDescriptor();
    // The field numbers given here (ID 0, Grp 1, Code 2, Name 3) are the ones the index keys and
    // SetRecordField use below.
    f->AddField(u"ID", u"", nxtInt32, 0, 0, false);
    f->AddField(u"Grp", u"", nxtInt32, 0, 0, false);
    f->AddField(u"Code", u"", nxtInt32, 0, 0, false);
    f->AddField(u"Name", u"", nxtShortString, 20, 0, false);
    TnxMainIndicesDescriptor* indices = dict->EnsureIndicesDescriptor();
    // ByName keys on field 3 through a text key descriptor, so the ignore-case setting applies to
    // it. ByName and ByID are created with idNone and are the unique indices; ByCode and ByGrpCode
    // use idAll and allow duplicates.
    auto* byName = objectAs<TnxCompKeyDescriptor>(indices->AddIndex(u"ByName", 0, idNone, u"")->KeyDescriptor());
    static_cast<TnxTextKeyFieldDescriptor*>(byName->Add(3, &TnxTextKeyFieldDescriptor::staticClassInfo()))
        ->SetIgnoreCase(true);
    objectAs<TnxCompKeyDescriptor>(indices->AddIndex(u"ByID", 0, idNone, u"")->KeyDescriptor())->Add(0);
    objectAs<TnxCompKeyDescriptor>(indices->AddIndex(u"ByCode", 0, idAll, u"")->KeyDescriptor())->Add(2);
    auto* byGrpCode = objectAs<TnxCompKeyDescriptor>(indices->AddIndex(u"ByGrpCode", 0, idAll, u"")->KeyDescriptor());
    byGrpCode->Add(1);
    byGrpCode->Add(2);
    // A dataset opened without an index name uses ByID, as DefaultOrderFollowsTheChosenIndex
    // expects.
    indices->SetDefaultIndex(indices->GetIndexFromName(u"ByID"));
    ASSERT_EQ(kit.BuildTable(u"codes", dict.get()), 0u);
    db = kit.Database();
    db->Open();
    TnxAbstractCursor* c = nullptr;
    // A raw read-write cursor is opened only to insert the rows, and it is freed at the end of
    // SetUp. Each test therefore starts with all three rows stored.
    ASSERT_EQ(db->AbstractDatabase()->CursorOpen(c, u"codes", u"", omReadWrite, smShared, 0, u"", 0, false, {}, 500,
                                                 nullptr),
              0u);
    TnxFieldsDescriptor* fields = c->FieldsDescriptor();
    // One record buffer is reused for every row. InitRecord clears it before each row, so no value
    // carries over from the previous insert.
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(fields->RecordLength()));
    for (const Code& row : kCodes) {
      fields->InitRecord(rec.data());
      fields->SetRecordField(0, rec.data(), &row.id);
      fields->SetRecordField(1, rec.data(), &row.grp);
      fields->SetRecordField(2, rec.data(), &row.code);
      // The integer fields are copied raw from their int32 members. The name instead goes through
      // a Variant holding an nxString, which is converted into the short-string field.
      fields->fsdSetFieldByIndexAsVariant(rec.data(), 3, Variant(nxString(row.name)));
      ASSERT_EQ(c->RecordInsert(nxltNoLock, rec.data(), nullptr), 0u);
    }
    TObject::free(c);
  }

  // Each dataset is registered in objects_, which owns it until the fixture is destroyed. Passing
  // aOpen false lets a test add options, fields or an index before Open. The log is cleared after
  // Open, so the recorded call counts cover only what the test itself does.
  TnxTestIndexDataset* Dataset(const nxString& aIndexName = {}, bool aOpen = true) {
    auto* ds = create<TnxTestIndexDataset>(nullptr);
    objects_.push_back(ds);
    ds->SetDatabase(db);
    ds->SetTableName(u"codes");
    ds->SetRecordCalls(true);
    if (!aIndexName.empty()) ds->SetIndexName(aIndexName);
    if (aOpen) {
      ds->Open();
      ds->Recorder()->ClearLog();
    }
    return ds;
  }

  // Builds a Variant array with bounds 0..1, which is the value form Locate takes for the two
  // fields in "Grp;Code".
  static Variant Pair(std::int32_t aFirst, std::int32_t aSecond) {
    Variant values = Variant::createArray(0, 1, varVariant);
    values.arrayPut(0, Variant(aFirst));
    values.arrayPut(1, Variant(aSecond));
    return values;
  }

  static std::int32_t ID(TDataSet* aDs) { return aDs->FieldByName(u"ID")->AsInteger(); }

  // Walks the dataset from First to Eof, which leaves the dataset positioned at Eof. The IDs are
  // sorted so that expectations do not depend on the active index order.
  static std::vector<std::int32_t> AllIDs(TDataSet* aDs) {
    std::vector<std::int32_t> ids;
    aDs->First();
    while (!aDs->Eof()) {
      ids.push_back(ID(aDs));
      aDs->Next();
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  std::vector<TObject*> objects_;
  nxtest::ClientTestKit kit;
  TnxDatabase* db = nullptr;
};

// ---------------------------------------------------------------------------
// Locate through an index

TEST_F(IndexLocate, TheActiveIndexIsSearchedWithTheDatasetsCursor) {
  // With ByCode active, a Locate on Code uses the dataset's own key search: one RecordGetForKey
  // call, with no duplicated cursor and no filter search. A failing Locate also leaves no lookup
  // cursor behind.
  TnxTestIndexDataset* ds = Dataset(u"ByCode");
  EXPECT_TRUE(ds->Locate(u"Code", Variant(1300), {}));
  EXPECT_EQ(ID(ds), 3);
  EXPECT_EQ(ds->Recorder()->CountOf("RecordGetForKey"), 1);
  EXPECT_EQ(ds->Recorder()->CountOf("Duplicate"), 0);
  EXPECT_EQ(ds->Recorder()->CountOf("SetToFilter"), 0);
  EXPECT_FALSE(ds->Locate(u"Code", Variant(77), {}));
  EXPECT_EQ(ds->LookupCursor(), nullptr);
}

TEST_F(IndexLocate, AnotherIndexIsSearchedWithOneCachedDuplicate) {
  // The default ByID order makes ByCode "another" index. The three Locates on Code share a single
  // duplicated cursor, and each of them runs one filter search.
  TnxTestIndexDataset* ds = Dataset();
  EXPECT_TRUE(ds->Locate(u"Code", Variant(125), {}));
  EXPECT_EQ(ID(ds), 2);
  EXPECT_TRUE(ds->Locate(u"Code", Variant(1300), {}));
  EXPECT_EQ(ID(ds), 3);
  EXPECT_FALSE(ds->Locate(u"Code", Variant(6), {}));
  EXPECT_EQ(ds->Recorder()->CountOf("Duplicate"), 1);
  // ByCode allows duplicates: the filter search in the dataset's order decides.
  EXPECT_EQ(ds->Recorder()->CountOf("SetToFilter"), 3);
  // The dataset reads on from the found record in its own order.
  EXPECT_TRUE(ds->Locate(u"Code", Variant(5), {}));
  // After Code 5 locates ID 1, Next moves on in ByID order to ID 2, not in ByCode order.
  ds->Next();
  EXPECT_EQ(ID(ds), 2);
  // Other fields get their own cursor; a filter change drops it.
  EXPECT_TRUE(ds->Locate(u"Grp;Code", Pair(2, 1300), {}));
  EXPECT_EQ(ID(ds), 3);
  EXPECT_EQ(ds->Recorder()->CountOf("Duplicate"), 2);
  ASSERT_NE(ds->LookupCursor(), nullptr);
  ds->SetFilter(u"Code > 0");
  ds->SetFiltered(true);
  EXPECT_EQ(ds->LookupCursor(), nullptr);
  EXPECT_TRUE(ds->Locate(u"Grp;Code", Pair(2, 1300), {}));
  EXPECT_EQ(ds->Recorder()->CountOf("Duplicate"), 3);
}

// Another index orders equal keys its own way: by name, Apricot (2) is the
// first of group 1, by ByGrpCode Banana (1). A unique index that has just the
// located fields holds at most one match and is searched directly.
TEST_F(IndexLocate, AnotherIndexFindsTheFirstMatchInTheDatasetsOrder) {
  // In ByName order the rows run apple (3), Apricot (2), Banana (1), so the first row of group 1
  // is ID 2. The two ID lookups go through unique ByID with one cursor. Only the found ID 1 is
  // positioned with SetToCursor; the missing ID 9 adds no SetToCursor call.
  TnxTestIndexDataset* ds = Dataset(u"ByName");
  EXPECT_TRUE(ds->Locate(u"Grp", Variant(1), {}));
  EXPECT_EQ(ID(ds), 2);
  EXPECT_EQ(ds->Recorder()->CountOf("SetToFilter"), 1);
  EXPECT_TRUE(ds->Locate(u"ID", Variant(1), {}));
  EXPECT_EQ(ID(ds), 1);
  EXPECT_FALSE(ds->Locate(u"ID", Variant(9), {}));
  EXPECT_EQ(ds->Recorder()->CountOf("SetToFilter"), 1);
  EXPECT_EQ(ds->Recorder()->CountOf("SetToCursor"), 1);
  EXPECT_EQ(ds->Recorder()->CountOf("Duplicate"), 2);
}

TEST_F(IndexLocate, TheSecondaryCursorGoesWithRangesAndClosing) {
  TnxTestIndexDataset* ds = Dataset();
  // These bounds apply to the ByID key. The range 1..3 covers every row, yet setting it still
  // drops the lookup cursor.
  const TnxConstArg low[] = {1};
  const TnxConstArg high[] = {3};
  ASSERT_TRUE(ds->Locate(u"Code", Variant(125), {}));
  ASSERT_NE(ds->LookupCursor(), nullptr);
  ds->SetRange(low, high);
  EXPECT_EQ(ds->LookupCursor(), nullptr);
  ds->CancelRange();
  ASSERT_TRUE(ds->Locate(u"Code", Variant(125), {}));
  ASSERT_NE(ds->LookupCursor(), nullptr);
  // The case setting is part of what the cursor was made for.
  EXPECT_TRUE(ds->Locate(u"Code", Variant(125), {loCaseInsensitive}));
  EXPECT_EQ(ds->Recorder()->CountOf("Duplicate"), 3);
  ds->Close();
  EXPECT_EQ(ds->LookupCursor(), nullptr);
}

TEST_F(IndexLocate, ARangeTakesTheFilterPath) {
  TnxTestIndexDataset* ds = Dataset();
  const TnxConstArg low[] = {1};
  // The range 1..2 hides ID 3, so Code 1300 is not found. Under a range Locate runs only filter
  // searches and duplicates nothing.
  const TnxConstArg high[] = {2};
  ds->SetRange(low, high);
  ds->Recorder()->ClearLog();
  EXPECT_TRUE(ds->Locate(u"Code", Variant(125), {}));
  EXPECT_EQ(ID(ds), 2);
  EXPECT_FALSE(ds->Locate(u"Code", Variant(1300), {}));
  EXPECT_EQ(ds->Recorder()->CountOf("Duplicate"), 0);
  EXPECT_EQ(ds->Recorder()->CountOf("SetToFilter"), 2);
}

// A partial key on a text field finds the first record with the prefix in
// the dataset's order: on the active index through its key; under another
// order by filter, since a prefix may match several keys of the unique
// ByName (apple, Apricot).
TEST_F(IndexLocate, APartialTextKeyFindsTheFirstValueWithThePrefix) {
  // "AP" matches apple and Apricot. Under ByName the first in order is apple (3), found through
  // the key with no filter search. Under ByID it is Apricot (2), and each of the three Locates
  // runs one filter search.
  struct Case {
    const char16_t* index;
    std::int32_t apId;
    int filterSearches;
  } cases[] = {{u"ByName", 3, 0}, {u"ByID", 2, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(toUtf8(c.index));
    TnxTestIndexDataset* ds = Dataset(c.index);
    EXPECT_TRUE(ds->Locate(u"Name", Variant(u"AP"), {loCaseInsensitive, loPartialKey}));
    EXPECT_EQ(ID(ds), c.apId);
    EXPECT_TRUE(ds->Locate(u"Name", Variant(u"apr"), {loCaseInsensitive, loPartialKey}));
    EXPECT_EQ(ID(ds), 2);
    EXPECT_FALSE(ds->Locate(u"Name", Variant(u"Ch"), {loCaseInsensitive, loPartialKey}));
    EXPECT_EQ(ds->Recorder()->CountOf("SetToFilter"), c.filterSearches);
  }
}

TEST_F(IndexLocate, LookupReadsTheRecordFoundThroughAnIndex) {
  // The dataset uses ByID order, so Lookup on Code goes through the duplicate-allowing ByCode. A
  // missing value yields a null Variant. Two lookups make two filter searches.
  TnxTestIndexDataset* ds = Dataset();
  EXPECT_EQ(ds->Lookup(u"Code", Variant(1300), u"Name").toString(), u"apple");
  EXPECT_TRUE(ds->Lookup(u"Code", Variant(7), u"Name").isNull());
  // ByCode allows duplicates: the filter search decides.
  EXPECT_EQ(ds->Recorder()->CountOf("SetToFilter"), 2);
  // The unique ByID answers through the secondary cursor.
  TnxTestIndexDataset* byName = Dataset(u"ByName");
  // ByID is unique, so both lookups share a single duplicated cursor and run no filter search.
  EXPECT_EQ(byName->Lookup(u"ID", Variant(3), u"Name").toString(), u"apple");
  EXPECT_TRUE(byName->Lookup(u"ID", Variant(7), u"Name").isNull());
  EXPECT_EQ(byName->Recorder()->CountOf("SetToFilter"), 0);
  EXPECT_EQ(byName->Recorder()->CountOf("Duplicate"), 1);
}

// Among 5, 125 and 1300: the first value whose digits begin with the
// searched ones.
TEST_F(IndexLocate, IntegerPrefixSearch) {
  // flip reverses the dataset order. Each prefix matches at most one row, so the expected ID is
  // the same in both orders. A string "13" is accepted like the integer 13. Both 14 and null find
  // nothing.
  struct Case {
    const char16_t* index;
    bool flip;
    Variant value;
    std::int32_t id;  // 0: not found
  } cases[] = {
      {u"ByCode", false, Variant(12), 2},     {u"ByCode", false, Variant(13), 3},
      {u"ByCode", true, Variant(12), 2},      {u"ByCode", true, Variant(13), 3},
      {u"ByID", false, Variant(12), 2},       {u"ByID", false, Variant(13), 3},
      {u"ByID", true, Variant(13), 3},        {u"ByCode", false, Variant(u"13"), 3},
      {u"ByCode", false, Variant(14), 0},     {u"ByCode", true, Variant(14), 0},
      {u"ByCode", false, Variant::null(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << toUtf8(c.index) << " flip " << c.flip << " " << (c.value.isNull() ? std::string("null") : toUtf8(c.value.toString())));
    TnxTestIndexDataset* ds = Dataset(c.index, false);
    // The option is added before Open. The test moves to Last first, and then checks that the
    // match is still found from that position.
    ds->AddDataSetOption(dsoAllowPartialMatchIndexedLocateForIntegers);
    ds->SetFlipOrder(c.flip);
    ds->Open();
    ds->Last();
    const bool found = ds->Locate(u"Code", c.value, {loPartialKey});
    EXPECT_EQ(found, c.id != 0);
    if (found) {
      EXPECT_EQ(ID(ds), c.id);
    }
  }
}

TEST_F(IndexLocate, IntegerPrefixNeedsTheOptionAndThePartialKey) {
  TnxTestIndexDataset* plain = Dataset(u"ByCode");
  // Without dsoAllowPartialMatchIndexedLocateForIntegers, a partial-key Locate for 12 fails. With
  // the option, a Locate that lacks loPartialKey is an exact search, and no row holds 12.
  EXPECT_FALSE(plain->Locate(u"Code", Variant(12), {loPartialKey}));
  TnxTestIndexDataset* withOption = Dataset(u"ByCode", false);
  withOption->AddDataSetOption(dsoAllowPartialMatchIndexedLocateForIntegers);
  withOption->Open();
  EXPECT_FALSE(withOption->Locate(u"Code", Variant(12), {}));
  EXPECT_TRUE(withOption->Locate(u"Code", Variant(12), {loPartialKey}));
}

// With several located fields the prefix search accepts only a record whose
// leading fields hold the located values.
TEST_F(IndexLocate, IntegerPrefixKeepsTheLeadingLocatedFields) {
  struct Case {
    const char16_t* index;  // ByGrpCode: the dataset's cursor; ByID: the secondary one
    std::int32_t grp;
    std::int32_t prefix;
    std::int32_t id;  // 0: not found
  } cases[] = {
      {u"ByGrpCode", 1, 12, 2}, {u"ByGrpCode", 2, 13, 3}, {u"ByGrpCode", 1, 13, 0}, {u"ByGrpCode", 2, 12, 0},
      {u"ByID", 1, 12, 2},      {u"ByID", 1, 13, 0},      {u"ByID", 2, 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << toUtf8(c.index) << " " << c.grp << ", " << c.prefix);
    TnxTestIndexDataset* ds = Dataset(c.index, false);
    ds->AddDataSetOption(dsoAllowPartialMatchIndexedLocateForIntegers);
    ds->Open();
    Variant values = Variant::createArray(0, 1, varVariant);
    values.arrayPut(0, Variant(c.grp));
    values.arrayPut(1, Variant(c.prefix));
    const bool found = ds->Locate(u"Grp;Code", values, {loPartialKey});
    EXPECT_EQ(found, c.id != 0);
    if (found) {
      EXPECT_EQ(ID(ds), c.id);
    }
  }
}

// ---------------------------------------------------------------------------
// Provider support

TEST_F(IndexLocate, SetParamsAppliesARangeOnTheKeyFields) {
  // Two unnamed parameters build a range on the ByGrpCode key fields. Grp 1 with Code 125 leaves
  // only ID 2. With dsoSetKeyFieldCountForPSSetParams, the null second value is left out of the
  // key, so the range covers all of group 1, IDs 1 and 2.
  struct Case {
    bool setKeyFieldCount;
    Variant second;
    std::vector<std::int32_t> ids;
  } cases[] = {
      {false, Variant(125), {2}},
      // Only the key fields up to the last given one count.
      {true, Variant::null(), {1, 2}},
  };
  for (const Case& c : cases) {
    TnxTestIndexDataset* ds = Dataset(u"ByGrpCode", false);
    if (c.setKeyFieldCount) ds->AddDataSetOption(dsoSetKeyFieldCountForPSSetParams);
    TParams params;
    params.AddParam(u"").SetValue(Variant(1));
    params.AddParam(u"").SetValue(c.second);
    // PSSetParams opens the dataset, which was created closed, as the Active check confirms.
    ds->PSSetParams(params);
    EXPECT_TRUE(ds->Active());
    EXPECT_TRUE(ds->HasActiveRange());
    EXPECT_EQ(AllIDs(ds), c.ids);
  }
}

TEST_F(IndexLocate, SetParamsWithoutParametersCancelsOrKeepsTheRange) {
  for (bool keep : {false, true}) {
    TnxTestIndexDataset* ds = Dataset(u"ByGrpCode");
    ds->AddDataSetOption(dsoSetKeyFieldCountForPSSetParams);
    if (keep) ds->AddDataSetOption(dsoKeepExistingRangeForPSSetParams);
    TParams params;
    // The range Grp = 2 leaves only ID 3. Calling PSSetParams again with empty parameters cancels
    // that range, unless dsoKeepExistingRangeForPSSetParams is set.
    params.AddParam(u"Grp").SetValue(Variant(2));
    ds->PSSetParams(params);
    EXPECT_EQ(AllIDs(ds), std::vector<std::int32_t>{3});
    ds->PSSetParams(TParams());
    EXPECT_EQ(ds->HasActiveRange(), keep);
    const std::vector<std::int32_t> expected = keep ? std::vector<std::int32_t>{3} : std::vector<std::int32_t>{1, 2, 3};
    EXPECT_EQ(AllIDs(ds), expected);
  }
}

TEST_F(IndexLocate, KeyFieldsAreThoseOfTheFirstUniqueIndexWhoseFieldsExist) {
  TnxTestIndexDataset* all = Dataset();
  // With all fields present, the key fields come from ByName, which precedes ByID among the unique
  // indices, so the result is Name.
  EXPECT_EQ(all->PSGetKeyFields(), u"Name");
  // Without a persistent Name field, ByName does not qualify.
  TnxTestIndexDataset* some = Dataset({}, false);
  for (const char16_t* name : {u"ID", u"Code"}) {
    // Persistent fields added before Open limit the dataset to ID and Code. With no Name field,
    // ByName is skipped and ByID supplies the key fields.
    TField* field = createField(TIntegerField::staticClassInfo(), nullptr);
    field->SetFieldName(name);
    field->SetDataSet(some);
  }
  some->Open();
  EXPECT_EQ(some->PSGetKeyFields(), u"ID");
}

TEST_F(IndexLocate, DefaultOrderFollowsTheChosenIndex) {
  struct Case {
    const char16_t* indexName;
    const char16_t* fieldNames;
    const char16_t* expected;
  } cases[] = {{u"ByCode", nullptr, u"ByCode"}, {nullptr, u"Grp;Code", u"ByGrpCode"}, {nullptr, nullptr, u"ByID"}};
  for (const Case& c : cases) {
    TnxTestIndexDataset* ds = Dataset({}, false);
    if (c.indexName) ds->SetIndexName(c.indexName);
    if (c.fieldNames) ds->SetIndexFieldNames(c.fieldNames);
    ds->Open();
    std::unique_ptr<TIndexDef> order = ds->PSGetDefaultOrder();
    ASSERT_TRUE(order);
    EXPECT_EQ(order->Name(), c.expected);
  }
}

TEST_F(IndexLocate, IndexDefinitionsLeaveOutTheSequentialAccessIndexInExactCase) {
  TnxTestIndexDataset* ds = Dataset();
  // A definition named like the sequential access index but in lower case is added. PSGetIndexDefs
  // omits only the exact-case name, so the lower-case one is kept and the table's own indices
  // still appear.
  ds->IndexDefs().Add(u"sequential access index", u"ID", {});
  std::vector<nxString> names;
  for (const auto& def : ds->PSGetIndexDefs({})) names.push_back(def->Name());
  EXPECT_EQ(std::count(names.begin(), names.end(), nxString(u"Sequential Access Index")), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), nxString(u"sequential access index")), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), nxString(u"ByGrpCode")), 1);
}

}  // namespace
