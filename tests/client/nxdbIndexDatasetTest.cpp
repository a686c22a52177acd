// The index dataset over real server cursors: choosing the index, the index
// definitions, key buffers and key editing, key searches, ranges and
// master/detail, through a test index dataset whose engine cursor can be
// wrapped in a recording cursor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "nxClientTestKit.h"
#include "nxTestDataset.h"
#include "nxTestIndexDataset.h"
#include "nxdbConversion.h"
#include "nxsdDataDictionaryFulltext.h"
#include "plDataLink.h"

namespace {

using namespace platform;

// Builds small server tables through a client test kit, fills them with fixed rows through a raw
// cursor, and drives a test index dataset over them to check index choice, index definitions,
// key-buffer editing, key searches, ranges and master/detail links. The fixture keeps every
// dataset and data source it creates in objects_ and frees them in reverse order before finalizing
// the conversion its constructor initialized. BuildPeople must run before Dataset, because it sets
// db from the kit and opens it; tests that need another table build it before BuildPeople or open
// db themselves. Every dataset records its cursor calls, so tests count calls by name through
// Recorder and inject errors into chosen calls.
struct Person {
  std::int32_t id;
  const char16_t* last;
  const char16_t* first;
  std::int32_t age;
};

// Two "Chiba, Hana" (IDs 5 and 7) for the master/detail test; ages 25, 30 and
// 40 repeat for the duplicate searches.
const Person kPeople[] = {
    {1, u"Abe", u"Kenji", 30}, {2, u"Abe", u"Yuki", 25},   {3, u"Baba", u"Aiko", 30}, {4, u"Chiba", u"Taro", 40},
    {5, u"Chiba", u"Hana", 30}, {6, u"Doi", u"Ken", 25},   {7, u"chiba", u"hana", 50},
};

class IndexDataset : public ::testing::Test {
 protected:
  IndexDataset() { nxdbConversionInitialize(); }
  ~IndexDataset() override {
    // Reverse order frees later objects first, such as a detail dataset or data source that links
    // to an earlier master.
    for (auto it = objects_.rbegin(); it != objects_.rend(); ++it) TObject::free(*it);
    nxdbConversionFinalize();
  }

  // "people": ID, Last, First, Age and a RefNr "Ref"; indices "ByRef" (the
  // record's reference number), "ByName" (Last;First, both text key fields
  // ignoring case and descending, duplicates allowed), "ByID" (unique, the
  // default) and "ByAge" (duplicates allowed).
  void BuildPeople() {
    // Field numbers used by the index keys below are the positions in which the fields are added:
    // 0 ID, 1 Last, 2 First, 3 Age, 4 Ref.
    TnxOwned<TnxServerDataDict> dict(create<TnxServerDataDict>());
    TnxFieldsDescriptor* f = dict->FieldsDescriptor();
    f->AddField(u"ID", u"", nxtInt32, 0, 0, false);
    f->AddField(u"Last", u"", nxtShortString, 20, 0, false);
    f->AddField(u"First", u"", nxtShortString, 20, 0, false);
    f->AddField(u"Age", u"", nxtInt32, 0, 0, false);
    f->AddField(u"Ref", u"", nxtRefNr, 0, 0, false);
    TnxMainIndicesDescriptor* indices = dict->EnsureIndicesDescriptor();
    // With this index removed, the four indices added below take numbers 0 to 3 (ByRef, ByName,
    // ByID, ByAge). SetDefaultIndex(2) and the IndexDefs test depend on that numbering.
    indices->RemoveIndex(u"Sequential Access Index");
    // ByRef takes a reference key descriptor class instead of a composite key, so it has no
    // fields. With idNone it reports as unique in IndexDefs, as the ByID index does.
    indices->AddIndex(u"ByRef", 0, idNone, u"", &TnxRefKeyDescriptor::staticClassInfo());
    auto* byName = objectAs<TnxCompKeyDescriptor>(indices->AddIndex(u"ByName", 0, idAll, u"")->KeyDescriptor());
    // Last then First, in that order, make up the composite key. FindKey and ranges with fewer
    // values match only the leading fields.
    for (std::int32_t field : {1, 2}) {
      auto* key = static_cast<TnxTextKeyFieldDescriptor*>(
          byName->Add(field, &TnxTextKeyFieldDescriptor::staticClassInfo()));
      // These settings appear in IndexDefs as CaseInsFields and DescFields, and they let "CHIBA"
      // match "Chiba" in the key searches below.
      key->SetIgnoreCase(true);
      key->SetAscend(false);
    }
    objectAs<TnxCompKeyDescriptor>(indices->AddIndex(u"ByID", 0, idNone, u"")->KeyDescriptor())->Add(0);
    objectAs<TnxCompKeyDescriptor>(indices->AddIndex(u"ByAge", 0, idAll, u"")->KeyDescriptor())->Add(3);
    // Number 2 is ByID, so a dataset opens on it when neither IndexName nor IndexFieldNames is
    // set.
    indices->SetDefaultIndex(2);
    // BuildTable returns 0 on success; the database is taken from the kit only after the table
    // exists.
    ASSERT_EQ(kit.BuildTable(u"people", dict.get()), 0u);
    db = kit.Database();
    db->Open();
    // ID and Age are written as raw int32 values and the two names through variants. Ref is not
    // set here.
    Fill(u"people", [](TnxFieldsDescriptor* aFields, std::uint8_t* aRecord, const Person& aPerson) {
      aFields->SetRecordField(0, aRecord, &aPerson.id);
      aFields->fsdSetFieldByIndexAsVariant(aRecord, 1, Variant(nxString(aPerson.last)));
      aFields->fsdSetFieldByIndexAsVariant(aRecord, 2, Variant(nxString(aPerson.first)));
      aFields->SetRecordField(3, aRecord, &aPerson.age);
    });
  }

  // Opens a read-write shared cursor directly on the database, with no dataset involved, and
  // inserts one record per kPeople entry in array order. The duplicate IDs 5 and 7 therefore sit
  // in that order wherever their keys tie. An ASSERT failing inside this void helper returns from
  // Fill only, not from the calling test.
  template <class F>
  void Fill(const nxString& aTable, F&& aSet) {
    TnxAbstractCursor* c = nullptr;
    ASSERT_EQ(db->AbstractDatabase()->CursorOpen(c, aTable, u"", omReadWrite, smShared, 0, u"", 0, false, {}, 500,
                                                 nullptr),
              0u);
    TnxFieldsDescriptor* fields = c->FieldsDescriptor();
    // One buffer, sized from the table's record length, is reused for every row. InitRecord runs
    // before each row so fields the setter leaves alone do not keep the previous person's values.
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(fields->RecordLength()));
    for (const Person& p : kPeople) {
      fields->InitRecord(rec.data());
      aSet(fields, rec.data(), p);
      ASSERT_EQ(c->RecordInsert(nxltNoLock, rec.data(), nullptr), 0u);
    }
    TObject::free(c);
  }

  // Registers the dataset in objects_ so the fixture frees it. SetRecordCalls(true) makes Recorder
  // usable for counting cursor calls. With aReduction false, dsoDisableClientMessageReduction
  // changes how the index is reached on open: the dataset switches after opening instead of
  // opening on it.
  TnxTestIndexDataset* Dataset(const nxString& aTable = u"people", bool aReduction = true) {
    auto* ds = create<TnxTestIndexDataset>(nullptr);
    objects_.push_back(ds);
    ds->SetDatabase(db);
    ds->SetTableName(aTable);
    ds->SetRecordCalls(true);
    if (!aReduction) ds->AddDataSetOption(dsoDisableClientMessageReduction);
    return ds;
  }

  // ID and Age read the field from the current record.
  static std::int32_t ID(TDataSet* aDs) { return aDs->FieldByName(u"ID")->AsInteger(); }
  static std::int32_t Age(TDataSet* aDs) { return aDs->FieldByName(u"Age")->AsInteger(); }

  // The IDs from the first record to the last.
  static std::vector<std::int32_t> AllIDs(TDataSet* aDs) {
    std::vector<std::int32_t> ids;
    aDs->First();
    while (!aDs->Eof()) {
      ids.push_back(ID(aDs));
      aDs->Next();
    }
    return ids;
  }

  // The Japanese text of a framework error raised by aCall.
  template <class Call>
  static nxString FrameworkError(Call&& aCall) {
    try {
      aCall();
    } catch (const EnxDatabaseError&) {
      return u"<client error>";
    } catch (const EDatabaseError& e) {
      return e.Message();
    }
    return {};
  }

  // objects_ holds what the destructor frees. db stays null until BuildPeople or a test sets it
  // from the kit.
  std::vector<TObject*> objects_;
  nxtest::ClientTestKit kit;
  TnxDatabase* db = nullptr;
};

// ---------------------------------------------------------------------------
// Choosing the index

struct OpenCase {
  // active is the expected ActiveIndexName. readIndexName and readFieldNames are what the two
  // properties read back. order is the expected IDs from first to last.
  const char* name;
  const char16_t* indexName;        // set before open, or null
  const char16_t* indexFieldNames;  // set before open, or null
  bool reduction;
  const char16_t* active;
  const char16_t* readIndexName;
  const char16_t* readFieldNames;
  std::vector<std::int32_t> order;
};

// ByName order, descending on Last then First and ignoring case: Doi(6), Chiba Taro(4), Hana(5),
// hana(7), Baba(3), Abe Yuki(2), Kenji(1). The two Hanas tie and keep insertion order. ByAge: 25
// gives 2 and 6, 30 gives 1, 3 and 5, 40 gives 4, 50 gives 7.
TEST_F(IndexDataset, OpensOnNamedIndexFieldNamesOrTheDefaultIndex) {
  BuildPeople();
  const std::vector<std::int32_t> byName{6, 4, 5, 7, 3, 2, 1};
  const std::vector<std::int32_t> byAge{2, 6, 1, 3, 5, 4, 7};
  const OpenCase cases[] = {
      {"named", u"ByAge", nullptr, true, u"ByAge", u"ByAge", u"", byAge},
      {"named, no reduction", u"ByAge", nullptr, false, u"ByAge", u"ByAge", u"", byAge},
      {"field names", nullptr, u"last;First", true, u"ByName", u"", u"last;First", byName},
      {"field names, no reduction", nullptr, u"Last", false, u"ByName", u"", u"Last", byName},
      {"default", nullptr, nullptr, true, u"ByID", u"", u"", {1, 2, 3, 4, 5, 6, 7}},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    TnxTestIndexDataset* ds = Dataset(u"people", c.reduction);
    if (c.indexName) ds->SetIndexName(c.indexName);
    // "last;First" and "Last" both select ByName: field names match ignoring case, and a single
    // name matches the leading key field.
    if (c.indexFieldNames) ds->SetIndexFieldNames(c.indexFieldNames);
    ds->Open();
    EXPECT_EQ(ds->ActiveIndexName(), nxString(c.active));
    // Only the property that was set reads back a value. The other stays empty even though the
    // index it implies is active.
    EXPECT_EQ(ds->IndexName(), nxString(c.readIndexName));
    EXPECT_EQ(ds->IndexFieldNames(), nxString(c.readFieldNames));
    EXPECT_EQ(AllIDs(ds), c.order);
    ds->Close();
  }
}

TEST_F(IndexDataset, ReductionOpensOnTheNamedIndexAndOtherwiseSwitchesAfterOpen) {
  BuildPeople();
  TnxTestIndexDataset* reduced = Dataset();
  reduced->SetIndexName(u"ByAge");
  reduced->Open();
  // With reduction, the index named before Open is used directly, so SwitchToIndex is never
  // called.
  EXPECT_EQ(reduced->Recorder()->CountOf("SwitchToIndex"), 0);
  TnxTestIndexDataset* plain = Dataset(u"people", false);
  plain->SetIndexName(u"ByAge");
  plain->Open();
  // The fresh cursor has no record to stay on: the switch is asked once to
  // keep the record, then without.
  EXPECT_EQ(plain->Recorder()->CountOf("SwitchToIndex"), 2);
  // The key buffers fit the index that is active: records here.
  EXPECT_EQ(plain->KeyBufferSize(), plain->RecordLength() + 12);
}

TEST_F(IndexDataset, SwitchingIndexWhileOpenKeepsTheRecordAndSameNameDoesNothing) {
  BuildPeople();
  TnxTestIndexDataset* ds = Dataset();
  ds->Open();
  // ByID order, so moving three records on from ID 1 lands on ID 4.
  ds->MoveBy(3);
  ASSERT_EQ(ID(ds), 4);
  ds->SetIndexName(u"ByAge");
  EXPECT_EQ(ID(ds), 4);
  ds->Next();
  // Record 4 has age 40, and the next in ByAge order is ID 7, age 50. The switch kept the record
  // and adopted the new order.
  EXPECT_EQ(ID(ds), 7);
  const int switches = ds->Recorder()->CountOf("SwitchToIndex");
  ds->SetIndexName(u"ByAge");
  // Setting the name that is already active records no switch at all.
  EXPECT_EQ(ds->Recorder()->CountOf("SwitchToIndex"), switches);
  ds->SetIndexName(u"");
  // An empty name falls back to the default index, ByID.
  EXPECT_EQ(ds->ActiveIndexName(), u"ByID");
  EXPECT_EQ(ds->IndexName(), u"");
}

TEST_F(IndexDataset, UnknownIndexNameRaises9997AndUnknownFieldsTheFrameworkError) {
  BuildPeople();
  TnxTestIndexDataset* closed = Dataset();
  closed->SetIndexName(u"Nope");
  // The failed open leaves the dataset closed.
  EXPECT_EQ(nxtest::clientErrorCode([&] { closed->Open(); }), 9997u);
  EXPECT_FALSE(closed->Active());

  TnxTestIndexDataset* ds = Dataset();
  ds->SetIndexName(u"ByAge");
  ds->Open();
  EXPECT_EQ(nxtest::clientErrorCode([&] { ds->SetIndexName(u"Nope"); }), 9997u);
  EXPECT_EQ(ds->ActiveIndexName(), u"ByAge");
  // No index leads with First (ByName leads with Last), so the framework's no-index message is
  // raised. The active index is kept after both errors.
  EXPECT_EQ(FrameworkError([&] { ds->SetIndexFieldNames(u"First"); }),
            format(dbmsg::SNoIndexForFields, {UnicodeString(u"First")}));
  EXPECT_EQ(ds->ActiveIndexName(), u"ByAge");
}

TEST_F(IndexDataset, IndexDefsReflectTheTableAlsoWhileClosed) {
  BuildPeople();
  TnxTestIndexDataset* ds = Dataset();
  TStringList names;
  // Index names and definitions come from the table without opening the dataset.
  ds->GetIndexNames(names);
  EXPECT_FALSE(ds->Active());
  ASSERT_EQ(names.count(), 4);
  struct DefCase {
    const char16_t* name;
    const char16_t* fields;
    const char16_t* caseIns;
    const char16_t* desc;
    TIndexOptions options;
  };
  const DefCase cases[] = {
      {u"ByRef", u"", u"", u"", {ixUnique, ixCaseInsensitive, ixDescending}},
      {u"ByName", u"Last;First", u"Last;First", u"Last;First", {ixCaseInsensitive, ixDescending}},
      {u"ByID", u"ID", u"", u"", {ixUnique, ixPrimary}},
      {u"ByAge", u"Age", u"", u"", {}},
  };
  for (int i = 0; i < 4; ++i) {
    const DefCase& c = cases[i];
    SCOPED_TRACE(toUtf8(c.name));
    EXPECT_EQ(names.strings(i), nxString(c.name));
    const TnxIndexDef& def = ds->IndexDefs().Items(i);
    EXPECT_EQ(def.Name(), nxString(c.name));
    EXPECT_EQ(def.Fields(), nxString(c.fields));
    EXPECT_EQ(def.CaseInsFields(), nxString(c.caseIns));
    EXPECT_EQ(def.DescFields(), nxString(c.desc));
    EXPECT_EQ(def.Options(), c.options);
    EXPECT_EQ(def.FilterType(), ftSimple);
  }
  // Open, the same definitions come from the open cursor's table.
  ds->Open();
  ds->GetIndexNames(names);
  EXPECT_EQ(names.count(), 4);
  EXPECT_TRUE(ds->IndexDefs().Updated());
}

// ---------------------------------------------------------------------------
// Key editing

TEST_F(IndexDataset, KeyPropertiesOutsideSetKeyRaiseTheNotEditingError) {
  BuildPeople();
  TnxTestIndexDataset* ds = Dataset();
  ds->SetIndexName(u"ByName");
  ds->Open();
  const nxString notEditing(dbmsg::SNotEditing);
  // Each key property raises SNotEditing outside SetKey/EditKey. Post ends key editing and returns
  // the dataset to browse.
  EXPECT_EQ(FrameworkError([&] { ds->KeyFieldCount(); }), notEditing);
  EXPECT_EQ(FrameworkError([&] { ds->KeyExclusive(); }), notEditing);
  EXPECT_EQ(FrameworkError([&] { ds->SetKeyPartialLen(3); }), notEditing);
  ds->SetKey();
  ds->SetKeyFieldCount(1);
  EXPECT_EQ(ds->KeyFieldCount(), 1);
  ds->Post();
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(FrameworkError([&] { ds->KeyFieldCount(); }), notEditing);
}

TEST_F(IndexDataset, SetKeyRefusesFieldsOutsideTheKeyAndCancelRestoresTheKey) {
  BuildPeople();
  TnxTestIndexDataset* ds = Dataset();
  ds->SetIndexName(u"ByAge");
  ds->Open();
  ds->SetKey();
  ds->FieldByName(u"Age")->SetAsInteger(40);
  // ByAge's key holds only Age, so writing a non-key field while in key mode is refused with the
  // field's name.
  EXPECT_EQ(FrameworkError([&] { ds->FieldByName(u"Last")->SetAsString(u"x"); }),
            format(dbmsg::SNotIndexField, {UnicodeString(u"Last")}));
  ds->Post();
  // Post marks the search buffer modified, which GotoKey relies on.
  EXPECT_TRUE(ds->KeyBuffer(kbsSearch)->kbModified);
  // A cancelled edit leaves the posted key.
  ds->EditKey();
  EXPECT_EQ(ds->FieldByName(u"Age")->AsInteger(), 40);
  ds->FieldByName(u"Age")->SetAsInteger(25);
  ds->Cancel();
  // Cancel dropped the 25, so GotoKey searches for 40, held only by ID 4.
  EXPECT_TRUE(ds->GotoKey());
  EXPECT_EQ(ID(ds), 4);
  // ByAge has one key field, so position 1 is out of range.
  EXPECT_EQ(FrameworkError([&] { ds->IndexFields(1); }), nxString(dbmsg::SFieldIndexError));
}

// ---------------------------------------------------------------------------
// Key searches

TEST_F(IndexDataset, FindKeyWithFewerValuesSearchesTheLeadingKeyFields) {
  BuildPeople();
  TnxTestIndexDataset* ds = Dataset();
  ds->SetIndexName(u"ByName");
  ds->Open();
  const TnxConstArg chiba[] = {u"CHIBA"};
  EXPECT_TRUE(ds->FindKey(chiba));
  // One value fills only the leading key field, Last.
  EXPECT_EQ(ds->KeyBuffer(kbsSearch)->kbFieldCount, 1);
  // Descending: "Taro" is the first Chiba.
  EXPECT_EQ(ID(ds), 4);
  const TnxConstArg both[] = {u"Chiba", u"HANA"};
  EXPECT_TRUE(ds->FindKey(both));
  EXPECT_EQ(ds->KeyBuffer(kbsSearch)->kbFieldCount, 2);
  // IDs 5 and 7 tie under the case-insensitive key, so either may be found.
  EXPECT_TRUE(ID(ds) == 5 || ID(ds) == 7);
  const std::int32_t before = ID(ds);
  const TnxConstArg missing[] = {u"Zed"};
  EXPECT_FALSE(ds->FindKey(missing));
  // A failed FindKey leaves the current record in place.
  EXPECT_EQ(ID(ds), before);
  // One RecordGetForKey per FindKey, the failed one included.
  EXPECT_EQ(ds->Recorder()->CountOf("RecordGetForKey"), 3);
  const TnxConstArg tooMany[] = {u"a", u"b", u"c"};
  // Three values exceed ByName's two key fields.
  EXPECT_EQ(FrameworkError([&] { ds->FindKey(tooMany); }), nxString(dbmsg::SFieldIndexError));
}

struct PartialCase {
  const char* name;
  const char16_t* index;
  // value is searched with skoPartialMatch. partialLen is the kbPartialLen expected afterwards,
  // and id the record found.
  TnxConstArg value;
  std::int32_t partialLen;
  std::int32_t id;
};

TEST_F(IndexDataset, FindNearestPartialMatchAppliesToStringKeysOnly) {
  BuildPeople();
  const PartialCase cases[] = {
      {"string key", u"ByName", TnxConstArg(u"Ch"), 2147483646, 4},
      {"integer key", u"ByAge", TnxConstArg(std::int32_t{27}), 0, 1},
  };
  for (const PartialCase& c : cases) {
    SCOPED_TRACE(c.name);
    TnxTestIndexDataset* ds = Dataset();
    ds->SetIndexName(c.index);
    ds->Open();
    ds->FindNearest({&c.value, 1}, {skoPartialMatch});
    EXPECT_EQ(ds->KeyBuffer(kbsSearch)->kbPartialLen, c.partialLen);
    EXPECT_EQ(ID(ds), c.id);
  }
}

struct NearestCase {
  const char* name;
  bool flip;
  bool exclusive;
  bool backward;
  // Each case searches for age 30, with or without KeyExclusive, under normal or flipped order,
  // going forward or backward.
  std::int32_t age;        // of the record found
  std::int32_t nextAge;    // after Next (0: at the end)
};

TEST_F(IndexDataset, GotoNearestHonoursKeyExclusiveOnDuplicatesAndTheOrder) {
  BuildPeople();
  // Ages in index order: 25 25 30 30 30 40 50.
  const NearestCase cases[] = {
      {"inclusive", false, false, false, 30, 30},
      {"exclusive", false, true, false, 40, 50},
      {"exclusive, flipped", true, true, false, 25, 25},
      {"inclusive, flipped", true, false, false, 30, 30},
      {"exclusive, backward", false, true, true, 25, 30},
  };
  for (const NearestCase& c : cases) {
    SCOPED_TRACE(c.name);
    TnxTestIndexDataset* ds = Dataset();
    ds->SetIndexName(u"ByAge");
    ds->SetFlipOrder(c.flip);
    ds->Open();
    ds->SetKey();
    ds->FieldByName(u"Age")->SetAsInteger(30);
    ds->SetKeyExclusive(c.exclusive);
    ds->Post();
    if (c.backward)
      ds->GotoNearestBackward();
    else
      ds->GotoNearest();
    EXPECT_EQ(Age(ds), c.age);
    // The dataset's own order is unchanged afterwards.
    ds->Next();
    EXPECT_EQ(Age(ds), c.nextAge);
  }
}

TEST_F(IndexDataset, GotoKeyRepeatsAFilterTimeoutUntilTheHandlerCancels) {
  BuildPeople();
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "repeated");
    TnxTestIndexDataset* ds = Dataset();
    ds->SetIndexName(u"ByAge");
    ds->Open();
    // asked counts handler calls. The handler sets aCancel to the loop's cancel value each time.
    int asked = 0;
    struct Handler {
      int* asked;
      bool cancel;
      void OnTimeout(TObject*, bool& aCancel) {
        ++*asked;
        aCancel = cancel;
      }
    } handler{&asked, cancel};
    ds->OnServerFilterTimeout = TnxServerFilterTimeoutEvent::Of<&Handler::OnTimeout>(&handler);
    // On the first record of age 30; a repeated call goes on from the
    // cursor's position (the timed-out calls here never reached it).
    const TnxConstArg thirty[] = {std::int32_t{30}};
    ASSERT_TRUE(ds->FindKey(thirty));
    ASSERT_EQ(ID(ds), 1);
    ds->Recorder()->ClearLog();
    // The injected error on the next two RecordGetForKey calls triggers the timeout handler, as
    // the counts below show.
    ds->Recorder()->Inject("RecordGetForKey", 15444, 2);
    if (cancel) {
      EXPECT_EQ(nxtest::clientErrorCode([&] { ds->FindKey(thirty); }), 15444u);
      EXPECT_EQ(ds->Recorder()->CountOf("RecordGetForKey"), 1);
      // Cancelling at the first timeout raises the injected code after a single call.
      EXPECT_EQ(asked, 1);
    } else {
      EXPECT_TRUE(ds->FindKey(thirty));
      EXPECT_EQ(ID(ds), 3);
      EXPECT_EQ(ds->Recorder()->CountOf("RecordGetForKey"), 3);
      // Two timeouts are asked about and repeated, and the third call succeeds. It lands on ID 3,
      // the next age-30 record after the cursor's ID 1.
      EXPECT_EQ(asked, 2);
    }
    // Clears the handler so it never holds a pointer to the loop's handler.
    ds->OnServerFilterTimeout = {};
  }
}

// ---------------------------------------------------------------------------
// Reference and token keys

TEST_F(IndexDataset, ReferenceKeyTakesTextOrInt64AndRefusesInt32) {
  BuildPeople();
  TnxTestIndexDataset* ds = Dataset();
  ds->Open();
  ds->MoveBy(3);
  ASSERT_EQ(ID(ds), 4);
  // The reference number of record 4 is read while ByID is active.
  const std::int64_t ref = ds->FieldByName(u"Ref")->AsLargeInt();
  ds->SetIndexName(u"ByRef");
  EXPECT_TRUE(ds->IndexDirectKey());
  // ByRef's direct key is 8 bytes after the 12-byte header, against a whole record for composite
  // keys.
  EXPECT_EQ(ds->KeyBufferSize(), 8 + 12);
  // Each search starts from the first record so that finding ID 4 depends on the key alone.
  ds->First();
  const std::string refText = std::to_string(ref);
  const TnxConstArg asText[] = {std::string(refText)};
  EXPECT_TRUE(ds->FindKey(asText));
  EXPECT_EQ(ID(ds), 4);
  ds->First();
  const TnxConstArg asWide[] = {nxString(refText.begin(), refText.end())};
  EXPECT_TRUE(ds->FindKey(asWide));
  EXPECT_EQ(ID(ds), 4);
  ds->First();
  const TnxConstArg asInt64[] = {ref};
  EXPECT_TRUE(ds->FindKey(asInt64));
  EXPECT_EQ(ID(ds), 4);
  const nxString invalid = format(dbmsg::SFieldValueError, {UnicodeString(u"<RefNr>")});
  const TnxConstArg asInt32[] = {static_cast<std::int32_t>(ref)};
  // A 32-bit integer is refused even though it holds the same number. A second value is refused as
  // well, because the reference key has one field.
  EXPECT_EQ(FrameworkError([&] { ds->FindKey(asInt32); }), invalid);
  const TnxConstArg two[] = {ref, ref};
  EXPECT_EQ(FrameworkError([&] { ds->FindKey(two); }), invalid);
  // No value: an empty, unmodified key.
  ds->FindNearest({});
  // FindNearest with no value leaves the search buffer unmodified.
  EXPECT_FALSE(ds->KeyBuffer(kbsSearch)->kbModified);
}

struct TokenCase {
  const char* name;
  nxString text;
  // kept is the number of UTF-16 units expected in the stored token key.
  std::size_t kept;
};

TEST_F(IndexDataset, TokenKeyIsCutWithoutSplittingASurrogatePair) {
  TnxOwned<TnxServerDataDict> dict(create<TnxServerDataDict>());
  dict->FieldsDescriptor()->AddField(u"Loc", u"", nxtWord32, 0, 0, false);
  dict->FieldsDescriptor()->AddField(u"Text", u"", nxtWideString, 200, 0, false);
  TnxMainIndicesDescriptor* indices = dict->EnsureIndicesDescriptor();
  // Full-text indices locate records through a unique Word32 index.
  objectAs<TnxCompKeyDescriptor>(indices->AddIndex(u"ByLoc", 0, idNone, u"")->KeyDescriptor())->Add(0);
  // Tokens uses the token key descriptor class; the full-text index below points at it by number.
  indices->AddIndex(u"Tokens", 0, idAll, u"", &TnxMainIndexTokenKeyDescriptor::staticClassInfo());
  auto* ft = static_cast<TnxFulltextDescriptor*>(
      dict->CustomDescsDescriptor()->AddCustom(nxFulltextDescriptorName, &TnxFulltextDescriptor::staticClassInfo()));
  ft->AddBlobDescriptor(&TnxBaseBlobDescriptor::staticClassInfo())->SetBlobEngine(u"nx1xSimple");
  TnxFulltextIndexDescriptor* body = ft->AddFulltextIndex(u"Body");
  // Field 1, Text, supplies the tokens, and they pass through the filter "Blank".
  body->AddFieldTokenExtractor(1);
  body->AddTokenFilter(u"Blank");
  static_cast<TnxMainIndexTokenIndexDescriptor*>(
      body->AddTokenIndex(u"Main", &TnxMainIndexTokenIndexDescriptor::staticClassInfo()))
      ->SetMainIndexNumber(indices->GetIndexFromName(u"Tokens"));
  ASSERT_EQ(kit.BuildTable(u"words", dict.get()), 0u);
  db = kit.Database();
  db->Open();

  // This test does not call BuildPeople, so db here holds only the words table.
  TnxTestIndexDataset* ds = Dataset(u"words");
  ds->SetIndexName(u"Tokens");
  ds->Open();
  ASSERT_TRUE(ds->IndexDirectKey());
  // The default token size of 20: a 42-byte key, 20 units after the count.
  ASSERT_EQ(ds->IndexKeySize(), 42);
  const nxString twenty(20, u'a');
  const TokenCase cases[] = {
      {"short", u"abc", 3},
      {"exactly full", twenty, 20},
      {"too long", twenty + u"bcdef", 20},
      {"pair across the cut", nxString(19, u'a') + u"\U0001F600" + u"z", 19},
      {"pair before the cut", nxString(18, u'a') + u"\U0001F600" + u"z", 20},
  };
  for (const TokenCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TnxConstArg value[] = {c.text};
    // skoExclusive is used so that every case can also check kbExclusive.
    ds->FindKey(value, {skoExclusive});
    const TnxDataSetKeyBuffer* key = ds->KeyBuffer(kbsSearch);
    EXPECT_TRUE(key->kbModified);
    EXPECT_EQ(key->kbFieldCount, 1);
    EXPECT_TRUE(key->kbExclusive);
    const auto* data = reinterpret_cast<const std::uint8_t*>(key) + 12;
    std::uint16_t length = 0;
    // The stored key starts with a 2-byte unit count, followed by that many UTF-16 units.
    std::memcpy(&length, data, 2);
    ASSERT_EQ(length, c.kept);
    nxString stored(length, u'\0');
    std::memcpy(stored.data(), data + 2, length * 2u);
    EXPECT_EQ(stored, c.text.substr(0, c.kept));
  }
  const nxString invalid = format(dbmsg::SFieldValueError, {UnicodeString(u"<Token>")});
  const TnxConstArg asBool[] = {true};
  // A boolean is refused for the token key, while an int32 is accepted and fills the single key
  // field.
  EXPECT_EQ(FrameworkError([&] { ds->FindKey(asBool); }), invalid);
  const TnxConstArg asInt[] = {std::int32_t{123}};
  ds->FindKey(asInt);
  EXPECT_EQ(ds->KeyBuffer(kbsSearch)->kbFieldCount, 1);
}

// ---------------------------------------------------------------------------
// Ranges

struct RangeCase {
  const char* name;
  // An empty vector leaves that end of the range unmodified, and therefore open.
  std::vector<TnxConstArg> start;
  std::vector<TnxConstArg> end;
  bool hasStart;
  bool hasEnd;
  std::vector<std::int32_t> ids;
};

TEST_F(IndexDataset, SetRangeWithAnUnmodifiedEndLeavesThatSideOpen) {
  BuildPeople();
  const RangeCase cases[] = {
      {"both ends", {std::int32_t{30}}, {std::int32_t{40}}, true, true, {1, 3, 5, 4}},
      {"open end", {std::int32_t{30}}, {}, true, false, {1, 3, 5, 4, 7}},
      {"open start", {}, {std::int32_t{30}}, false, true, {2, 6, 1, 3, 5}},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    TnxTestIndexDataset* ds = Dataset();
    ds->SetIndexName(u"ByAge");
    ds->Open();
    ds->SetRange(c.start, c.end);
    EXPECT_EQ(ds->HasActiveRangeStart(), c.hasStart);
    EXPECT_EQ(ds->HasActiveRangeEnd(), c.hasEnd);
    EXPECT_EQ(AllIDs(ds), c.ids);
    ds->CancelRange();
    EXPECT_FALSE(ds->HasActiveRange());
    EXPECT_EQ(AllIDs(ds).size(), 7u);
    // CancelRange clears the range, and so does Close.
    ds->Close();
    EXPECT_FALSE(ds->HasActiveRange());
  }
}

struct RangeFormCase {
  const char* name;
  const char16_t* index;
  std::function<void(TnxTestIndexDataset*)> set;
  std::vector<std::int32_t> ids;
};

TEST_F(IndexDataset, RangeFormsFillBothEndsFromTheirValues) {
  BuildPeople();
  const TnxConstArg chiba[] = {u"Chiba"};
  const TnxConstArg taro[] = {u"Taro"};
  const TnxConstArg hana[] = {u"Hana"};
  const TnxConstArg thirty[] = {std::int32_t{30}};
  const TnxConstArg twentyFive[] = {std::int32_t{25}};
  const TnxConstArg forty[] = {std::int32_t{40}};
  const RangeFormCase cases[] = {
      {"simple", u"ByAge", [&](TnxTestIndexDataset* ds) { ds->SetRangeSimple(thirty, {}); }, {1, 3, 5}},
      {"exclusive ends", u"ByAge", [&](TnxTestIndexDataset* ds) { ds->SetRange(twentyFive, forty, {skoExclusive}); },
       {1, 3, 5}},
      {"exclusive start only", u"ByAge",
       [&](TnxTestIndexDataset* ds) { ds->SetRange(twentyFive, forty, {skoExclusive}, {}); }, {1, 3, 5, 4}},
      // Under FlipOrder the start is the upper end of the cursor's range.
      {"flipped", u"ByAge",
       [&](TnxTestIndexDataset* ds) {
         ds->SetFlipOrder(true);
         // Starts at 40 inclusive and ends before 25, so flipped order yields 4, then the 30s
         // reversed: 5, 3, 1.
         ds->SetRange(forty, twentyFive, {}, {skoExclusive});
       },
       {4, 5, 3, 1}},
      {"shared leading field", u"ByName",
       [&](TnxTestIndexDataset* ds) { ds->SetRangeShared(chiba, taro, hana, {}); }, {4, 5, 7}},
      {"shared, exclusive end", u"ByName",
       [&](TnxTestIndexDataset* ds) { ds->SetRangeShared(chiba, taro, hana, {}, {skoExclusive}); }, {4}},
  };
  for (const RangeFormCase& c : cases) {
    SCOPED_TRACE(c.name);
    TnxTestIndexDataset* ds = Dataset();
    ds->SetIndexName(c.index);
    ds->Open();
    c.set(ds);
    EXPECT_EQ(AllIDs(ds), c.ids);
  }
}

TEST_F(IndexDataset, ApplyingAnUnchangedRangeDoesNotCallTheCursor) {
  BuildPeople();
  for (bool reduction : {true, false}) {
    SCOPED_TRACE(reduction ? "reduction" : "no reduction");
    TnxTestIndexDataset* ds = Dataset(u"people", reduction);
    ds->SetIndexName(u"ByAge");
    ds->Open();
    // Both ends are 30, so the range holds IDs 1, 3 and 5.
    ds->SetRangeStart();
    ds->FieldByName(u"Age")->SetAsInteger(30);
    ds->Post();
    ds->SetRangeEnd();
    ds->FieldByName(u"Age")->SetAsInteger(30);
    ds->Post();
    ds->ApplyRange();
    EXPECT_EQ(ID(ds), 1);
    ds->Next();
    const std::size_t calls = ds->Recorder()->Calls().size();
    // Reapplying ends that have not changed makes no cursor call and keeps the current record.
    ds->ApplyRange();
    EXPECT_EQ(ds->Recorder()->Calls().size(), calls);
    EXPECT_EQ(ID(ds), 3);  // not moved to the first record
    EXPECT_EQ(ds->Recorder()->CountOf("RangeSet"), 1);
    // Changing one end sends the range again.
    ds->EditRangeEnd();
    ds->FieldByName(u"Age")->SetAsInteger(40);
    ds->Post();
    // The edited end differs, so the range is sent to the cursor again.
    ds->ApplyRange();
    EXPECT_EQ(ds->Recorder()->CountOf("RangeSet"), 2);
    EXPECT_EQ(AllIDs(ds), (std::vector<std::int32_t>{1, 3, 5, 4}));
    ds->CancelRange();
    ds->CancelRange();
    // The second CancelRange finds no active range and makes no call.
    EXPECT_EQ(ds->Recorder()->CountOf("RangeReset"), 1);
  }
}

// ---------------------------------------------------------------------------
// Master/detail

TEST_F(IndexDataset, MasterLimitsTheDetailToItsKeyAndGivesNewRecordsItsValues) {
  // The pairs table is built before BuildPeople, which opens db. Both tables then exist on that
  // database.
  TnxOwned<TnxServerDataDict> dict(create<TnxServerDataDict>());
  dict->FieldsDescriptor()->AddField(u"L", u"", nxtShortString, 20, 0, false);
  dict->FieldsDescriptor()->AddField(u"F", u"", nxtShortString, 20, 0, false);
  objectAs<TnxCompKeyDescriptor>(dict->EnsureIndicesDescriptor()->AddIndex(u"ByL", 0, idAll, u"")->KeyDescriptor())
      ->Add(0);
  ASSERT_EQ(kit.BuildTable(u"pairs", dict.get()), 0u);
  BuildPeople();
  // Masters in order: Abe/Yuki, Chiba/Hana, Zed/Zed.
  TnxAbstractCursor* c = nullptr;
  ASSERT_EQ(db->AbstractDatabase()->CursorOpen(c, u"pairs", u"", omReadWrite, smShared, 0, u"", 0, false, {}, 500,
                                               nullptr),
            0u);
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(c->FieldsDescriptor()->RecordLength()));
  for (auto [l, f] : {std::pair{u"Abe", u"Yuki"}, std::pair{u"Chiba", u"Hana"}, std::pair{u"Zed", u"Zed"}}) {
    c->FieldsDescriptor()->InitRecord(rec.data());
    c->FieldsDescriptor()->fsdSetFieldByIndexAsVariant(rec.data(), 0, Variant(nxString(l)));
    c->FieldsDescriptor()->fsdSetFieldByIndexAsVariant(rec.data(), 1, Variant(nxString(f)));
    ASSERT_EQ(c->RecordInsert(nxltNoLock, rec.data(), nullptr), 0u);
  }
  TObject::free(c);

  auto* master = create<TnxTestDataset>(nullptr);
  objects_.push_back(master);
  master->SetDatabase(db);
  master->SetTableName(u"pairs");
  // ByL orders the masters by L alone.
  master->SetIndexName(u"ByL");
  auto* source = create<TDataSource>(nullptr);
  objects_.push_back(source);
  source->SetDataSet(master);
  master->Open();

  TnxTestIndexDataset* detail = Dataset();
  detail->SetIndexName(u"ByName");
  detail->SetMasterSource(source);
  // L and F fill Last and First, the ByName key fields, as the detail's range.
  detail->SetMasterFields(u"L;F");
  detail->Open();
  EXPECT_EQ(AllIDs(detail), std::vector<std::int32_t>{2});
  master->Next();
  std::vector<std::int32_t> chiba = AllIDs(detail);
  std::sort(chiba.begin(), chiba.end());
  // IDs 5 and 7 match equally ignoring case and their order is not fixed, so they are sorted
  // before comparing.
  EXPECT_EQ(chiba, (std::vector<std::int32_t>{5, 7}));
  master->Next();
  EXPECT_TRUE(AllIDs(detail).empty());
  // A master with no matching detail still leaves the range active, with no records in it.
  EXPECT_TRUE(detail->HasActiveRange());

  // A new detail record takes the master's key values.
  master->Prior();
  detail->Insert();
  EXPECT_EQ(detail->FieldByName(u"Last")->AsString(), u"Chiba");
  EXPECT_EQ(detail->FieldByName(u"First")->AsString(), u"Hana");
  detail->Cancel();

  // The detail cannot become its own master's master.
  auto* detailSource = create<TDataSource>(nullptr);
  objects_.push_back(detailSource);
  detailSource->SetDataSet(detail);
  // Only the message text is checked, for the framework's circular-link wording.
  EXPECT_NE(nxtest::clientErrorMessage([&] { detail->SetMasterSource(detailSource); }).find(u"Circular data link"),
            nxString::npos);

  source->SetEnabled(false);
  // Disabling the master's data source drops the detail's range, so all seven people return.
  EXPECT_FALSE(detail->HasActiveRange());
  EXPECT_EQ(AllIDs(detail).size(), 7u);
}

}  // namespace
