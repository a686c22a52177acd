// The mapping cursor with the test handler over cursors of the fake engine:
// the outer layout has "ID", "Name" (mapped by name) and the computed
// "Twice" (= 2 * ID); the inner table adds "Note", which the outer layout
// lacks.
#include <gtest/gtest.h>

#include <functional>
#include <cstring>
#include <memory>
#include <string>

#include "nxFakeTables.h"
#include "nxTestMappingHandler.h"
#include "nxllBde.h"
#include "nxllUtils.h"
#include "nxsdDataDictionaryFields.h"
#include "nxsdFilterEngineCallback.h"
#include "nxsdServerEngineBatchStream.h"
#include "nxsrServerCursorMapping.h"
#include "nxsrServerEngine.h"
#include "nxsrServerEngineTableTestSupport.h"
#include "nxsrTimeoutHandling.h"

namespace {

using nxfake::Values;

// Inner index layouts that Build can give "base". RefNrAndName numbers ByNote 0, ByRef (a
// reference-number key) 1 and ByName 2. DefaultNeedsNote numbers ByNote 0, ByName 1 and ByID 2,
// and makes ByNote the default. OnlyNote has only ByNote. NoIndex removes the indices descriptor
// altogether.
enum IndexSetup { RefNrAndName, DefaultNeedsNote, OnlyNote, NoIndex };

// Each test builds the fake "base" table with Build, then wraps inner_ in a mapping cursor with
// Map, which also remembers the handler. Tests free the mapping themselves. SetUp and TearDown
// bracket all of this with the server engine's initialize and finalize calls.
class MappingCursorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nxsrServerEngineInitialize();
    nxSetTimeout(0, true);
    // A fresh fake database for each test; the looping tests replace it again for each case.
    fake_ = std::make_unique<nxfake::FakeDatabase>();
  }
  void TearDown() override {
    // The fake database is released while the engine is still initialized, before
    // nxsrServerEngineFinalize runs.
    fake_.reset();
    nxsrServerEngineFinalize();
  }

  // The inner table "base" with the indices of aSetup, three records.
  void Build(IndexSetup aSetup) {
    // Field numbers here are inner numbers: ID 0, Name 1, Note 2. The comp lambda and the computed
    // column rely on them. The lambda edits the dictionary that the table is built from.
    fake_->AddTable(u"base", {{u"ID", nxtInt32, 0}, {u"Name", nxtNullString, 20}, {u"Note", nxtNullString, 20}},
                    [&](TnxDataDictionary& aDict) {
                      // With no indices descriptor at all, the mapping has nothing to choose and
                      // reports index -1.
                      if (aSetup == NoIndex) {
                        aDict.RemoveIndicesDescriptor();
                        return;
                      }
                      TnxMainIndicesDescriptor* indices = aDict.EnsureIndicesDescriptor();
                      // Adds a one-field composite index named aName over inner field aField. Its
                      // number is its position among the indices added so far.
                      auto comp = [&](const char16_t* aName, std::int32_t aField) {
                        TnxIndexDescriptor* index = indices->AddIndex(aName, 0, idAll, u"");
                        platform::objectAs<TnxCompKeyDescriptor>(index->KeyDescriptor())->Add(aField);
                      };
                      // Numbering as listed below: no sequential-access index.
                      indices->RemoveIndex(u"Sequential Access Index");
                      // ByRef has no field of its own, so it maps out whatever the outer layout
                      // holds. The first case expects the mapping to pick it (1) ahead of ByName
                      // (2).
                      if (aSetup == RefNrAndName) {
                        comp(u"ByNote", 2);
                        indices->AddIndex(u"ByRef", 0, idNone, u"", &TnxRefKeyDescriptor::staticClassInfo());
                        comp(u"ByName", 1);
                      } else if (aSetup == DefaultNeedsNote) {
                        comp(u"ByNote", 2);
                        comp(u"ByName", 1);
                        comp(u"ByID", 0);
                        indices->SetDefaultIndex(0);
                      } else {
                        // OnlyNote: the only index keys on the unmapped Note, so no index can be
                        // chosen.
                        comp(u"ByNote", 2);
                      }
                    });
    // inner_ stays open on "base" and holds three records: IDs 1 to 3, names "one", "two",
    // "three", notes "n1" to "n3".
    inner_ = fake_->Open(u"base");
    nxfake::Insert(inner_, {{u"ID", 1}, {u"Name", u"one"}, {u"Note", u"n1"}});
    nxfake::Insert(inner_, {{u"ID", 2}, {u"Name", u"two"}, {u"Note", u"n2"}});
    nxfake::Insert(inner_, {{u"ID", 3}, {u"Name", u"three"}, {u"Note", u"n3"}});
  }

  // Outer field order is Name 0, Twice 1, ID 2, against the inner ID 0, Name 1, Note 2. Every
  // field number passed to the mapping is therefore renumbered on its way in. The outer dictionary
  // is released from TnxOwned and handed to the handler together with the inner fields and the
  // name of the computed field.
  TnxServerMappingCursor* Map() {
    TnxOwned<TnxDataDictionary> outer(platform::create<TnxDataDictionary>());
    outer->FieldsDescriptor()->AddField(u"Name", u"", nxtNullString, 20, 0, false);
    outer->FieldsDescriptor()->AddField(u"Twice", u"", nxtInt32, 0, 0, false);
    outer->FieldsDescriptor()->AddField(u"ID", u"", nxtInt32, 0, 0, false);
    auto* handler = platform::create<nxtest::TestMappingHandler>(
        outer.release(), inner_->FieldsDescriptor(), u"Twice",
        [](TnxFieldsDescriptor* aInner, const void* aRecord) {
          // Twice is computed from inner field 0 (ID) on each read. For example, ID 3 gives 3 * 2
          // = 6.
          return platform::Variant(std::int32_t(aInner->fsdGetFieldByIndexAsVariant(aRecord, 0).toInt64() * 2));
        });
    // Kept so that a test can make the handler's translation fail through mapInResult.
    handler_ = handler;
    return platform::create<TnxServerMappingCursor>(inner_, handler);
  }

  // Every record of aCursor as "Name/Twice/ID".
  static std::vector<std::string> Rows(TnxAbstractCursor* aCursor) {
    std::vector<std::string> rows;
    nxfake::Record record(aCursor);
    EXPECT_EQ(aCursor->SetToBegin(), 0);
    while (rows.size() < 100 && aCursor->RecordGetNext(nxltNoLock, record.data()) == 0)
      rows.push_back(platform::toUtf8(record.Get(u"Name").toString()) + "/" +
                     platform::toUtf8(record.Get(u"Twice").toString()) + "/" +
                     platform::toUtf8(record.Get(u"ID").toString()));
    return rows;
  }

  // fake_ holds the fake database. inner_ is the cursor opened on "base". handler_ is the handler
  // passed to the last mapping that Map built.
  std::unique_ptr<nxfake::FakeDatabase> fake_;
  TnxFakeCursor* inner_ = nullptr;
  nxtest::TestMappingHandler* handler_ = nullptr;
};

// Each case rebuilds the table with one IndexSetup and checks three things: the inner index the
// mapping chose, the outer index ID, and the indices the outer layout shows.
TEST_F(MappingCursorTest, ChoosesTheInnerIndexByTheThreeRules) {
  struct Case {
    const char* name;
    IndexSetup setup;
    std::int32_t innerIndex;  // chosen; -1 none
  } cases[] = {
      {"reference-number key first", RefNrAndName, 1},
      {"default index lacks a mapped field: first fully mapped", DefaultNeedsNote, 1},
      {"no index maps out", OnlyNote, -1},
      {"no indices", NoIndex, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fake database per case, so Build can add "base" again from scratch.
    fake_ = std::make_unique<nxfake::FakeDatabase>();
    Build(c.setup);
    TnxServerMappingCursor* mapping = Map();
    EXPECT_EQ(mapping->InnerIndexID(), c.innerIndex);
    // Preset to 99, so a GetIndexID that left it untouched would fail both branches below.
    std::int32_t outer = 99;
    // GetIndexID succeeds even when no index was chosen. The outer ID is then negative.
    ASSERT_EQ(mapping->GetIndexID(outer), 0);
    if (c.innerIndex >= 0) {
      EXPECT_EQ(outer, 0);
      // The outer layout has exactly the chosen index, renumbered to its fields.
      TnxMainIndicesDescriptor* indices = mapping->GetTableDescriptor()->IndicesDescriptor();
      ASSERT_NE(indices, nullptr);
      EXPECT_EQ(indices->IndexCount(), 1);
      // The single outer index is number 0, whatever the chosen index's inner number is.
      EXPECT_EQ(indices->Indices(0)->FileNumber(), 0);
      std::int32_t innerNow = -5;
      ASSERT_EQ(inner_->GetIndexID(innerNow), 0);
      // Building the mapping switched the inner cursor itself onto the chosen index.
      EXPECT_EQ(innerNow, c.innerIndex);
    } else {
      EXPECT_LT(outer, 0);
      // Without a chosen index, the outer layout carries no indices descriptor at all.
      EXPECT_EQ(mapping->GetTableDescriptor()->IndicesDescriptor(), nullptr);
    }
    // Freed before the next case replaces fake_, which holds the table behind inner_.
    TnxAbstractServerObject::Free(mapping);
  }
}

// An inner cursor already on a fully mapped index keeps it. The reference-number rule does not
// override the active index.
TEST_F(MappingCursorTest, ActiveInnerIndexStaysChosen) {
  Build(RefNrAndName);
  // Rule 1 would choose ByRef.
  ASSERT_EQ(inner_->SwitchToIndex(u"ByName", -1, porFalse), 0);
  TnxServerMappingCursor* mapping = Map();
  EXPECT_EQ(mapping->InnerIndexID(), 2);
  TnxAbstractServerObject::Free(mapping);
}

// NoIndex keeps insertion order. Each row reads Name/Twice/ID, for example "one/2/1" with Twice =
// 2 * 1.
TEST_F(MappingCursorTest, ReadsOuterRecordsWithTheComputedColumn) {
  Build(NoIndex);
  TnxServerMappingCursor* mapping = Map();
  EXPECT_EQ(Rows(mapping), (std::vector<std::string>{"one/2/1", "two/4/2", "three/6/3"}));
  TnxAbstractServerObject::Free(mapping);
}

// The outer record's Twice value of 99 has no inner field to go to. Only ID and Name reach the
// inner table, and Note, which the outer layout lacks, is stored as NULL.
TEST_F(MappingCursorTest, InsertLeavesUnmappedFieldsNullAndModifyKeepsThem) {
  Build(NoIndex);
  TnxServerMappingCursor* mapping = Map();
  nxfake::Record record(mapping, {{u"ID", 4}, {u"Name", u"four"}, {u"Twice", 99}});
  ASSERT_EQ(mapping->RecordInsert(nxltNoLock, record.data(), nullptr), 0);
  // Column lists a field of every inner record as text, with "NULL" for a null field.
  EXPECT_EQ(nxfake::Column(inner_, u"Note"), (std::vector<std::string>{"n1", "n2", "n3", "NULL"}));
  EXPECT_EQ(nxfake::Column(inner_, u"ID"), (std::vector<std::string>{"1", "2", "3", "4"}));

  // The first record is read through the mapping and only its Name changes. Its Note "n1",
  // invisible to the outer layout, must survive the modify.
  ASSERT_EQ(mapping->SetToBegin(), 0);
  nxfake::Record current(mapping);
  ASSERT_EQ(mapping->RecordGetNext(nxltNoLock, current.data()), 0);
  current.Set(u"Name", u"uno");
  ASSERT_EQ(mapping->RecordModify(current.data(), false, nullptr), 0);
  EXPECT_EQ(nxfake::Column(inner_, u"Name"), (std::vector<std::string>{"uno", "two", "three", "four"}));
  EXPECT_EQ(nxfake::Column(inner_, u"Note"), (std::vector<std::string>{"n1", "n2", "n3", "NULL"}));

  // A failing translation is the result; the inner table is untouched.
  handler_->mapInResult = nxErrInvalidParam;
  // Same insert path as above, now with the handler's translation set to fail.
  nxfake::Record fifth(mapping, {{u"ID", 5}, {u"Name", u"five"}});
  EXPECT_EQ(mapping->RecordInsert(nxltNoLock, fifth.data(), nullptr), nxErrInvalidParam);
  // Still four records: the failed translation stopped the insert before anything reached the
  // inner table.
  EXPECT_EQ(nxfake::Column(inner_, u"ID").size(), 4u);
  TnxAbstractServerObject::Free(mapping);
}

// sbcRecordModify accepts no record difference. Passing any non-null diff pointer is answered with
// nxErrInvalidParam before anything is modified.
TEST_F(MappingCursorTest, ModifyWithRecordDifferenceIsInvalid) {
  Build(NoIndex);
  TnxServerMappingCursor* mapping = Map();
  nxfake::Record current(mapping);
  ASSERT_EQ(mapping->SetToBegin(), 0);
  ASSERT_EQ(mapping->RecordGetNext(nxltNoLock, current.data()), 0);
  // Zeroed bytes whose only role is to give a non-null diff pointer.
  std::uint8_t diff[64] = {};
  EXPECT_EQ(mapping->sbcRecordModify(current.data(), false, reinterpret_cast<PnxRecordDiff>(diff)), nxErrInvalidParam);
  TnxAbstractServerObject::Free(mapping);
}

// Each listed primitive returns nxErrNotSupported and leaves a pending message of the form "<name>
// is not supported by TnxServerMappingCursor". The zeroed key buffer only gives the calls
// something to point at.
TEST_F(MappingCursorTest, KeyOperationsAreRefusedWithTheirNames) {
  Build(RefNrAndName);
  TnxServerMappingCursor* mapping = Map();
  std::uint8_t key[64] = {};
  TnxAbstractCursor* copy = nullptr;
  std::int32_t compared = 0;
  struct Case {
    const char* operation;
    std::function<TnxResult()> call;
  } cases[] = {
      {"sbcRangeSet", [&] { return mapping->sbcRangeSet(1, 0, true, key, true, 1, 0, true, key, true); }},
      {"sbcSetToKey", [&] { return mapping->sbcSetToKey(skaAnyEqual, 1, 0, true, key); }},
      {"sbcRecordGetForKey", [&] { return mapping->sbcRecordGetForKey(1, 0, true, key, nullptr, true, true); }},
      {"sbcCopyRecords", [&] { return mapping->sbcCopyRecords(inner_, nxbcmNoCopy, 0, false); }},
      {"sbcDuplicate", [&] { return mapping->sbcDuplicate(omReadOnly, copy, false); }},
      {"sbcRecordInsertBatch", [&] { return mapping->sbcRecordInsertBatch(nullptr); }},
      {"sbcCompareKeys", [&] { return mapping->sbcCompareKeys(1, 0, true, key, true, key, compared); }},
      {"sbcSwitchToIndex", [&] { return mapping->sbcSwitchToIndex(u"ByName", 2, porFalse); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    EXPECT_EQ(c.call(), nxErrNotSupported);
    EXPECT_EQ(platform::toUtf8(nxtest::pendingMessage()),
              std::string(c.operation) + " is not supported by TnxServerMappingCursor");
  }
  // The refused sbcDuplicate left the out-parameter null.
  EXPECT_EQ(copy, nullptr);
  // RangeReset still succeeds, as do the public SwitchToIndex calls below by number or by name.
  EXPECT_EQ(mapping->RangeReset(), 0);
  EXPECT_EQ(mapping->SwitchToIndex(u"", 2, porFalse), 0);
  EXPECT_EQ(mapping->SwitchToIndex(u"ByName", -1, porFalse), 0);
  std::int32_t index = -1;
  ASSERT_EQ(inner_->GetIndexID(index), 0);
  // Despite those switches, the inner cursor is still on ByRef (1), the index chosen when the
  // mapping was built.
  EXPECT_EQ(index, 1);
  TnxAbstractServerObject::Free(mapping);
}

// A fake cursor that notes the field number of every BLOB call.
class FieldNotingCursor : public TnxFakeCursor {
 public:
  using TnxFakeCursor::TnxFakeCursor;
  // Notes the inner field number that each BLOB read receives, then performs the read normally.
  TnxResult sbcBlobRead(const TnxRecID& aRecID, std::int32_t aFieldNo, TnxBlobNr aBlobNr, std::uint32_t aOffset,
                        std::uint32_t aLen, TStream& aStream, bool aReadOrg, PnxNewBlobNr aNewBlobNr) override {
    fields.push_back(aFieldNo);
    return TnxFakeCursor::sbcBlobRead(aRecID, aFieldNo, aBlobNr, aOffset, aLen, aStream, aReadOrg, aNewBlobNr);
  }
  // Notes the inner field number that each BLOB write receives, then performs the write normally.
  TnxResult sbcBlobWrite(const TnxRecID& aRecID, std::int32_t aFieldNo, TnxBlobNr aBlobNr, std::uint32_t aOffset,
                         std::uint32_t aLen, const void* aBlob) override {
    fields.push_back(aFieldNo);
    return TnxFakeCursor::sbcBlobWrite(aRecID, aFieldNo, aBlobNr, aOffset, aLen, aBlob);
  }
  // Notes the field number and the name it was handed, and answers "not a link" without asking the
  // base cursor.
  bool sbcBlobIsLink(const TnxRecID&, std::int32_t aFieldNo, TnxBlobNr, nxString& aName, TnxBlobNr&) override {
    fields.push_back(aFieldNo);
    nameSeen = aName;
    return false;
  }
  // Field numbers in call order, one entry per noted call; BlobCreate is not noted.
  std::vector<std::int32_t> fields;
  // The name that the last sbcBlobIsLink call received.
  nxString nameSeen;
};

// Each outer field number must reach the inner cursor as the matching inner number. Outer 0 (Name)
// becomes inner 1, and outer 2 (ID) becomes inner 0.
TEST_F(MappingCursorTest, BlobCallsReachTheInnerFieldOfTheOuterNumber) {
  Build(NoIndex);
  // The cursor Build opened is replaced by a noting one on the same table, so the mapping is built
  // over the noting cursor.
  TnxAbstractServerObject::Free(inner_);
  auto* noting = platform::create<FieldNotingCursor>(fake_->db, fake_->db->Folder()->Find(u"base"), 0, -1);
  inner_ = noting;
  TnxServerMappingCursor* mapping = Map();
  TnxBlobNr blob = 0;
  // Created directly on the inner cursor under inner field 1, so this call is not noted.
  ASSERT_EQ(inner_->BlobCreate(TnxRecID{}, 1, blob), 0);
  const char text[] = "memo";
  // Outer field 0 is "Name", inner field 1.
  ASSERT_EQ(mapping->sbcBlobWrite(TnxRecID{}, 0, blob, 0, 4, text), 0);
  TnxMemoryStream stream;
  ASSERT_EQ(mapping->sbcBlobRead(TnxRecID{}, 0, blob, 0, 4, stream, false, nullptr), 0);
  // The 4 bytes of "memo" came back through the same inner field.
  EXPECT_EQ(stream.Size(), 4);
  nxString name = u"left over";
  TnxBlobNr source = 0;
  // Outer field 2 is ID, so the inner cursor is asked about field 0.
  EXPECT_FALSE(mapping->sbcBlobIsLink(TnxRecID{}, 2, blob, name, source));
  EXPECT_EQ(noting->fields, (std::vector<std::int32_t>{1, 1, 0}));
  // The caller's name held "left over", yet the inner cursor was handed an empty one.
  EXPECT_TRUE(noting->nameSeen.empty());
  TnxAbstractServerObject::Free(mapping);
}

// Renames check the outer field number and name uniqueness, then change only the outer fields
// descriptor. The inner "Name" keeps its name.
TEST_F(MappingCursorTest, RenameFieldChangesTheOuterLayoutOnly) {
  Build(NoIndex);
  TnxServerMappingCursor* mapping = Map();
  struct Case {
    std::int32_t field;
    const char16_t* name;
    TnxResult result;
  } cases[] = {{-1, u"X", nxErrInvalidDescNumber}, {3, u"X", nxErrInvalidDescNumber},
               {0, u"id", nxErrNameNotUnique},    {0, u"Title", 0}};
  for (const Case& c : cases) EXPECT_EQ(mapping->sbcRenameField(c.field, c.name), c.result);
  EXPECT_EQ(mapping->FieldsDescriptor()->GetFieldFromName(u"Title"), 0);
  EXPECT_EQ(inner_->FieldsDescriptor()->GetFieldFromName(u"Name"), 1);
  EXPECT_LT(inner_->FieldsDescriptor()->GetFieldFromName(u"Title"), 0);
  TnxAbstractServerObject::Free(mapping);
}

// With smcKeepCursor false, freeing the mapping destroys the inner cursor. With true, the inner
// cursor survives and the test frees it itself.
TEST_F(MappingCursorTest, FreeingTakesTheInnerCursorUnlessKept) {
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept" : "owned");
    fake_ = std::make_unique<nxfake::FakeDatabase>();
    Build(NoIndex);
    bool destroyed = false;
    // The fake cursor sets destroyed when it is destroyed.
    inner_->SetDestroyFlag(&destroyed);
    TnxServerMappingCursor* mapping = Map();
    mapping->smcKeepCursor = keep;
    TnxAbstractServerObject::Free(mapping);
    EXPECT_EQ(destroyed, !keep);
    if (keep) {
      // destroyed is local to this loop pass, so the flag pointer is cleared before the inner
      // cursor is freed.
      inner_->SetDestroyFlag(nullptr);
      TnxAbstractServerObject::Free(inner_);
    }
  }
}

}  // namespace

namespace {

// Over a real table cursor on its unique index "ByID" (number 1; "ByName"
// on a field the outer layout lacks comes first): bookmarks of the mapping
// cursor.
TEST(MappingCursorOverTable, BookmarkReturnsToTheSameRecordUnderIndexZero) {
  // The engine comes from the test fixture and runs on its file system. The database folder must
  // exist before it is opened.
  nxtest::ServerEngineFixture fixture;
  nxSetTimeout(0, true);
  TnxServerEngine* engine = fixture.Started();
  fixture.Fs().makeDirectory("/data/db");
  TnxAbstractSession* session = nullptr;
  ASSERT_EQ(engine->SessionOpen(session, u"user", u"pw", u"test", 0), 0);
  TnxAbstractDatabase* abstractDb = nullptr;
  ASSERT_EQ(session->DatabaseOpen(abstractDb, u"Path", u"/data/db", nullptr, omReadWrite, smShared, 0), 0);
  auto* db = static_cast<TnxServerDatabase*>(abstractDb);
  {
    // ByName is placed first, keyed on Name, which this outer layout (Twice, ID) does not have.
    // ByID becomes inner index 1, while the mapping exposes it as outer index 0.
    TnxOwned<TnxServerDataDict> dict(nxtest::tableDictionary(true));
    // ByID becomes index 1: the bookmarks' index IDs differ inside and out.
    TnxIndexDescriptor* byName = dict->IndicesDescriptor()->InsertIndexAt(0, u"ByName", 0, idAll, u"");
    platform::objectAs<TnxCompKeyDescriptor>(byName->KeyDescriptor())->Add(1);
    ASSERT_EQ(db->Folder()->sfTableBuild(false, u"base", u"", false, dict.get(), tsPersistent), 0);
  }
  TnxAbstractCursor* opened = nullptr;
  // Opened on ByID, a fully mapped index that the mapping keeps.
  ASSERT_EQ(db->CursorOpen(opened, u"base", u"", omReadWrite, smShared, 0, u"ByID", -1, false, {}, 500, nullptr), 0);
  auto* inner = static_cast<TnxServerTableCursor*>(opened);
  // Records through the record and indices engines: IDs 10, 20, 30.
  {
    auto* context = static_cast<TnxServerTransContext*>(db->TransContext());
    // The records go straight through the record and indices engines, so a transaction and a
    // content lock must surround the writes.
    ASSERT_EQ(context->stcTransactionStart(false, false, false, false, false, true), 0);
    ASSERT_EQ(inner->sbcBeginContentLock(true, false, false), 0);
    TnxFieldsDescriptor* fields = inner->FieldsDescriptor();
    std::vector<std::uint8_t> record(static_cast<std::size_t>(fields->RecordLength()) + 4);
    // Inserted out of order; under ByID they read back 10, 20, 30.
    for (std::int32_t id : {30, 10, 20}) {
      fields->InitRecord(record.data());
      fields->SetRecordField(0, record.data(), &id);
      TnxRefNr refNr = 0;
      inner->Table()->RecordEngine()->AddRecord(context->Transaction(), refNr, record.data());
      ASSERT_EQ(inner->Table()->IndicesEngine()->InsertKeys(context->Transaction(), refNr, record.data(), nullptr), 0);
    }
    inner->sbcEndContentLock();
    ASSERT_EQ(context->stcTransactionCommit(), 0);
  }
  // Outer layout: Twice 0, ID 1. Name is left out, which keeps ByName from mapping out.
  TnxOwned<TnxDataDictionary> outer(platform::create<TnxDataDictionary>());
  outer->FieldsDescriptor()->AddField(u"Twice", u"", nxtInt32, 0, 0, false);
  outer->FieldsDescriptor()->AddField(u"ID", u"", nxtInt32, 0, 0, false);
  auto* handler = platform::create<nxtest::TestMappingHandler>(
      outer.release(), inner->FieldsDescriptor(), u"Twice", [](TnxFieldsDescriptor* aInner, const void* aRecord) {
        return platform::Variant(std::int32_t(aInner->fsdGetFieldByIndexAsVariant(aRecord, 0).toInt64() * 2));
      });
  auto* mapping = platform::create<TnxServerMappingCursor>(inner, handler);
  std::int32_t innerIndex = -1;
  ASSERT_EQ(inner->GetIndexID(innerIndex), 0);
  EXPECT_EQ(innerIndex, 1);
  EXPECT_EQ(mapping->InnerIndexID(), 1);
  std::int32_t outerIndex = -1;
  ASSERT_EQ(mapping->GetIndexID(outerIndex), 0);
  EXPECT_EQ(outerIndex, 0);

  nxfake::Record record(mapping);
  ASSERT_EQ(mapping->SetToBegin(), 0);
  // Two reads move to the second record in ByID order, ID 20, with Twice = 2 * 20 = 40.
  ASSERT_EQ(mapping->RecordGetNext(nxltNoLock, record.data()), 0);
  ASSERT_EQ(mapping->RecordGetNext(nxltNoLock, record.data()), 0);
  EXPECT_EQ(record.Get(u"ID").toInt64(), 20);
  EXPECT_EQ(record.Get(u"Twice").toInt64(), 40);
  std::int32_t size = 0;
  ASSERT_EQ(mapping->sbcGetBookmarkSize(size), 0);
  std::vector<std::uint8_t> bookmark(static_cast<std::size_t>(size));
  ASSERT_EQ(mapping->GetBookmark(bookmark.data(), size), 0);
  std::int32_t bookmarkIndex = -1;
  // Bytes 4 to 7 of the bookmark hold its index ID. The mapping wrote the outer 0, not the inner
  // 1.
  std::memcpy(&bookmarkIndex, bookmark.data() + 4, 4);
  EXPECT_EQ(bookmarkIndex, 0);
  // The checksum covers the header and the key.
  std::int32_t keyLength = 0;
  // Bytes 20 to 23 hold the key length, which ends the 20-byte header that starts at byte 4.
  std::memcpy(&keyLength, bookmark.data() + 20, 4);
  std::uint32_t checksum = 0;
  std::memcpy(&checksum, bookmark.data(), 4);
  // The checksum at bytes 0 to 3 is the ELF hash of bytes 4 to 23 plus the key. With a key length
  // k, it covers 20 + k bytes.
  EXPECT_EQ(checksum, nxElfHash(bookmark.data() + 4, 20 + static_cast<std::size_t>(keyLength)));
  // The inner cursor would refuse it: its index ID is not 0's.
  ASSERT_EQ(mapping->SetToEnd(), 0);
  // The mapping takes its own bookmark back and positions the inner cursor on the same record, ID
  // 20.
  ASSERT_EQ(mapping->SetToBookmark(bookmark.data(), size), 0);
  ASSERT_EQ(mapping->RecordGet(nxltNoLock, record.data()), 0);
  EXPECT_EQ(record.Get(u"ID").toInt64(), 20);
  ASSERT_EQ(mapping->RecordGetNext(nxltNoLock, record.data()), 0);
  // Navigation goes on from there in ByID order: next comes ID 30.
  EXPECT_EQ(record.Get(u"ID").toInt64(), 30);
  TnxAbstractServerObject::Free(mapping);
  TnxAbstractServerObject::Free(session);
}

}  // namespace

namespace nxmappingtabletest {

// Over a real table "base": ID (unique index "ByID"), Name, Memo (BLOB),
// Grp (server default 7) and Note; the outer layout shows Name, the
// computed Twice (= 2 * ID), ID and Memo.
constexpr std::int32_t kInnerMemo = 2;
// Outer field number of Memo, which is inner field kInnerMemo = 2.
constexpr std::int32_t kOuterMemo = 3;

// Each test opens inner_ on a real table with four records and builds mappings with Map. The
// fixture frees only the session at the end.
class MappingOverTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nxSetTimeout(0, true);
    TnxServerEngine* engine = fixture_.Started();
    fixture_.Fs().makeDirectory("/data/db");
    ASSERT_EQ(engine->SessionOpen(session_, u"user", u"pw", u"test", 0), 0);
    TnxAbstractDatabase* abstractDb = nullptr;
    ASSERT_EQ(session_->DatabaseOpen(abstractDb, u"Path", u"/data/db", nullptr, omReadWrite, smShared, 0), 0);
    db_ = static_cast<TnxServerDatabase*>(abstractDb);
    // From the comment above, the dictionary holds ID, Name and Memo, so Grp becomes field 3 and
    // Note field 4.
    TnxOwned<TnxServerDataDict> dict(nxtest::tableDictionary(true, true));
    TnxFieldsDescriptor* fields = dict->FieldsDescriptor();
    fields->AddField(u"Grp", u"", nxtInt32, 0, 0, false);
    fields->AddField(u"Note", u"", nxtInt32, 0, 0, false);
    // Fields(3) is Grp. Its constant default of 7 applies on the server, so records inserted
    // without a Grp value get 7.
    auto* grpDefault = static_cast<TnxConstDefaultValueDescriptor*>(
        fields->Fields(3)->AddDefaultValue(&TnxConstDefaultValueDescriptor::staticClassInfo()));
    grpDefault->SetAsVariant(platform::Variant(std::int32_t(7)));
    grpDefault->SetApplyAt(nxApplyAtBit(aaServer));
    ASSERT_EQ(db_->Folder()->sfTableBuild(false, u"base", u"", false, dict.get(), tsPersistent), 0);
    inner_ = Open();
    // IDs 1 to 4, named "n1" to "n4", with Note = 100 * ID (100 to 400). Grp is left to its
    // default.
    for (std::int32_t id : {1, 2, 3, 4})
      nxfake::Insert(inner_, {{u"ID", id}, {u"Name", nxString(u"n") + platform::fromUtf8(std::to_string(id))},
                              {u"Note", id * 100}});
  }
  void TearDown() override {
    if (session_) TnxAbstractServerObject::Free(session_);
  }
  // Every call opens a new cursor on ByID. The tests use a second cursor to check what the table
  // holds.
  TnxServerTableCursor* Open() {
    TnxAbstractCursor* opened = nullptr;
    EXPECT_EQ(db_->CursorOpen(opened, u"base", u"", omReadWrite, smShared, 0, u"ByID", -1, false, {}, 500, nullptr),
              0);
    return static_cast<TnxServerTableCursor*>(opened);
  }
  TnxServerMappingCursor* Map(TnxServerTableCursor* aInner) {
    TnxOwned<TnxDataDictionary> outer(platform::create<TnxDataDictionary>());
    // Name is a short string here, unlike the inner table's field. Outer numbers: Name 0, Twice 1,
    // ID 2, Memo 3.
    outer->FieldsDescriptor()->AddField(u"Name", u"", nxtShortString, 20, 0, false);
    outer->FieldsDescriptor()->AddField(u"Twice", u"", nxtInt32, 0, 0, false);
    outer->FieldsDescriptor()->AddField(u"ID", u"", nxtInt32, 0, 0, false);
    outer->FieldsDescriptor()->AddField(u"Memo", u"", nxtBlobMemo, 0, 0, false);
    auto* handler = platform::create<nxtest::TestMappingHandler>(
        outer.release(), aInner->FieldsDescriptor(), u"Twice", [](TnxFieldsDescriptor* aFields, const void* aRecord) {
          return platform::Variant(std::int32_t(aFields->fsdGetFieldByIndexAsVariant(aRecord, 0).toInt64() * 2));
        });
    return platform::create<TnxServerMappingCursor>(aInner, handler);
  }
  // "ID/Twice" of an outer record.
  static std::string Outer(TnxFieldsDescriptor* aFields, const void* aRecord) {
    return platform::toUtf8(aFields->fsdGetFieldByIndexAsVariant(aRecord, 2).toString()) + "/" +
           platform::toUtf8(aFields->fsdGetFieldByIndexAsVariant(aRecord, 1).toString());
  }

  nxtest::ServerEngineFixture fixture_;
  TnxAbstractSession* session_ = nullptr;
  TnxServerDatabase* db_ = nullptr;
  TnxServerTableCursor* inner_ = nullptr;
};

// Inserting through the mapping lets the inner table apply its server default to Grp. Modifying
// through the mapping keeps Note, which the outer layout lacks.
TEST_F(MappingOverTableTest, InsertTakesInnerDefaultsAndModifyKeepsUnmappedFields) {
  TnxServerMappingCursor* mapping = Map(inner_);
  nxfake::Insert(mapping, {{u"ID", 5}, {u"Name", u"five"}, {u"Twice", 99}});
  TnxServerTableCursor* check = Open();
  EXPECT_EQ(nxfake::Column(check, u"ID"), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  // Grp has the inner default; Note, unmapped and without default, is null.
  EXPECT_EQ(nxfake::Column(check, u"Grp"), (std::vector<std::string>{"7", "7", "7", "7", "7"}));
  // The mapped insert (ID 5) leaves Note NULL, while the four records from SetUp keep 100 to 400.
  EXPECT_EQ(nxfake::Column(check, u"Note"), (std::vector<std::string>{"100", "200", "300", "400", "NULL"}));

  nxfake::Record current(mapping);
  ASSERT_EQ(mapping->SetToBegin(), 0);
  // Two reads reach the record with ID 2; only its Name changes.
  ASSERT_EQ(mapping->RecordGetNext(nxltNoLock, current.data()), 0);
  ASSERT_EQ(mapping->RecordGetNext(nxltNoLock, current.data()), 0);
  current.Set(u"Name", u"zwei");
  ASSERT_EQ(mapping->RecordModify(current.data(), false, nullptr), 0);
  EXPECT_EQ(nxfake::Column(check, u"Name"), (std::vector<std::string>{"n1", "zwei", "n3", "n4", "five"}));
  EXPECT_EQ(nxfake::Column(check, u"Note"), (std::vector<std::string>{"100", "200", "300", "400", "NULL"}));
  TnxAbstractServerObject::Free(mapping);
}

// A record filter callback on the outer layout: aFields is the outer fields descriptor, and outer
// field 2 is ID.
bool evenOuterID(void* aFields, const void* aRecord) {
  return static_cast<TnxFieldsDescriptor*>(aFields)->fsdGetFieldByIndexAsVariant(aRecord, 2).toInt64() % 2 == 0;
}

bool oddOuterID(void* aFields, const void* aRecord) { return !evenOuterID(aFields, aRecord); }

// The mapping's record filters run inside a filter engine of the inner cursor's chain. That engine
// exists, inactive, from the moment the mapping is built, and it filters the inner cursor's own
// navigation too.
TEST_F(MappingOverTableTest, RecordFilterOfTheMappingCursorFiltersTheInnerNavigation) {
  TnxServerMappingCursor* mapping = Map(inner_);
  // The inner chain holds the (inactive) mapping filter from the start.
  ASSERT_NE(platform::objectAs<TnxMappingFilterEngine>(inner_->Filter()), nullptr);
  EXPECT_FALSE(inner_->Filter()->GetActive());
  TnxFilterID id = 0;
  // Adding an active callback switches the inner chain's mapping filter on.
  ASSERT_EQ(mapping->FilterAddCallback(mapping->FieldsDescriptor(), evenOuterID, id, true), 0);
  EXPECT_TRUE(inner_->Filter()->GetActive());
  // Only IDs 2 and 4 pass, so Twice shows 4 and 8.
  EXPECT_EQ(nxfake::Column(mapping, u"Twice"), (std::vector<std::string>{"4", "8"}));
  // The inner cursor's own navigation skips the same records.
  EXPECT_EQ(nxfake::Column(inner_, u"ID"), (std::vector<std::string>{"2", "4"}));
  // Positioning by an outer filter: it is translated for the inner cursor.
  ASSERT_EQ(mapping->FilterDeactivate(id), 0);
  EXPECT_EQ(nxfake::Column(mapping, u"ID"), (std::vector<std::string>{"1", "2", "3", "4"}));
  TnxOwned<TnxCallbackFilterDescriptor> odd(
      platform::create<TnxCallbackFilterDescriptor>(mapping->FieldsDescriptor(), oddOuterID));
  // The filter descriptor is built on outer fields. The mapping translates it for the inner cursor
  // and stops on a record whose outer ID is odd; the test expects ID 3.
  ASSERT_EQ(mapping->SetToFilter(odd.get(), nullptr, false), 0);
  nxfake::Record found(mapping);
  ASSERT_EQ(mapping->RecordGet(nxltNoLock, found.data()), 0);
  EXPECT_EQ(found.Get(u"ID").toInt64(), 3);

  ASSERT_EQ(mapping->FilterActivate(id), 0);
  // Once the last filter is removed, the mapping reports no filter. The inner chain keeps its
  // mapping filter engine, which no longer hides any record.
  ASSERT_EQ(mapping->FilterRemove(0), 0);
  EXPECT_EQ(mapping->Filter(), nullptr);
  ASSERT_NE(platform::objectAs<TnxMappingFilterEngine>(inner_->Filter()), nullptr);
  EXPECT_EQ(nxfake::Column(mapping, u"ID"), (std::vector<std::string>{"1", "2", "3", "4"}));
  EXPECT_EQ(nxfake::Column(inner_, u"ID"), (std::vector<std::string>{"1", "2", "3", "4"}));
  TnxAbstractServerObject::Free(mapping);
}

// The batch stream holds outer records, each of the outer record length. gboSetToBeginOrEnd starts
// a forward batch at the beginning and a backward one at the end.
TEST_F(MappingOverTableTest, BatchReadAndIterationDeliverOuterRecords) {
  TnxServerMappingCursor* mapping = Map(inner_);
  TnxFieldsDescriptor* outer = mapping->FieldsDescriptor();
  TnxRecordGetBatchExOptions options{};
  options.include(gboSetToBeginOrEnd);
  for (const bool forward : {true, false}) {
    SCOPED_TRACE(forward ? "forward" : "backward");
    TnxBatchStreamAccess* access = nullptr;
    // The largest int32 as the record count, so every record fits into one batch.
    ASSERT_EQ(mapping->RecordGetBatch(2147483647, options, access, 0, forward), 0);
    TnxOwned<TnxBatchStreamAccess> owned(access);
    EXPECT_EQ(access->Count(), 4);
    std::vector<std::string> rows;
    TnxBatchStreamEntry entry{};
    while (access->Next(entry)) {
      EXPECT_EQ(entry.bseSize, static_cast<std::uint32_t>(outer->RecordLength()));
      rows.push_back(Outer(outer, entry.bseRecord));
    }
    EXPECT_EQ(rows, forward ? (std::vector<std::string>{"1/2", "2/4", "3/6", "4/8"})
                            : (std::vector<std::string>{"4/8", "3/6", "2/4", "1/2"}));
  }

  // Cases for sbcIterate: aData either null or pointing at the caller's buffer, and a stop ID. A
  // stop ID of 0 matches no record, so iteration runs to the end.
  struct Case {
    const char* name;
    bool ownRecord;  // the caller points aData at a record of its own
    std::int32_t stopAt;
    std::vector<std::string> seen;
  } cases[] = {
      {"all, into the cursor's record", false, 0, {"1/2", "2/4", "3/6", "4/8"}},
      {"stopped at ID 2, into the caller's record", true, 2, {"1/2", "2/4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> own(static_cast<std::size_t>(outer->RecordLength()) + 4);
    PnxRecordBuffer data = c.ownRecord ? own.data() : nullptr;
    std::vector<std::string> seen;
    int cookie = 0;
    // data is captured by reference. Each record handed in must be the one that data points at
    // during the call; for a null data, that is a record the cursor pointed it at.
    const TnxRecordIterator iterator = [&](void* aCookie, TnxRefNr, PnxRecordBuffer aRecord) {
      EXPECT_EQ(aCookie, &cookie);
      EXPECT_EQ(aRecord, data);
      seen.push_back(Outer(outer, aRecord));
      // Returning rirStop at the stop ID ends the iteration after that record. For example, stopAt
      // 2 yields "1/2" then "2/4".
      return outer->fsdGetFieldByIndexAsVariant(aRecord, 2).toInt64() == c.stopAt ? rirStop : rirContinue;
    };
    ASSERT_EQ(mapping->sbcIterate(&data, nullptr, iterator, false, &cookie, false), 0);
    EXPECT_EQ(seen, c.seen);
    // A pointer the cursor set for the call is reset.
    EXPECT_EQ(data, c.ownRecord ? own.data() : nullptr);
  }
  TnxAbstractServerObject::Free(mapping);
}

// A BLOB created and written under outer field 3 is the same BLOB the inner cursor reads under
// field 2, with the same length.
TEST_F(MappingOverTableTest, BlobOfTheOuterFieldIsTheInnerFieldsBlob) {
  TnxServerMappingCursor* mapping = Map(inner_);
  TnxBlobNr number = 0;
  ASSERT_EQ(mapping->BlobCreate(nxNullRecID, kOuterMemo, number), 0);
  ASSERT_EQ(mapping->BlobWrite(nxNullRecID, kOuterMemo, number, 0, 5, "memo!"), 0);
  for (const auto& [cursor, field] : {std::pair<TnxAbstractCursor*, std::int32_t>{mapping, kOuterMemo},
                                      std::pair<TnxAbstractCursor*, std::int32_t>{inner_, kInnerMemo}}) {
    TnxOwned<TnxMemoryStream> stream(platform::create<TnxMemoryStream>());
    // Length 0x7FFFFFFF asks for the whole BLOB; 5 bytes come back through either cursor.
    ASSERT_EQ(cursor->BlobRead(nxNullRecID, field, number, 0, 0x7FFFFFFF, *stream, false, nullptr), 0);
    ASSERT_EQ(stream->Size(), 5);
    EXPECT_EQ(std::memcmp(stream->Memory(), "memo!", 5), 0);
    std::uint32_t length = 0;
    ASSERT_EQ(cursor->BlobGetLength(nxNullRecID, field, number, length, false, nullptr), 0);
    EXPECT_EQ(length, 5u);
  }
  TnxAbstractServerObject::Free(mapping);
}

// When the mapping is freed but the inner cursor is kept, the mapping filter left in the inner
// chain stops filtering. Nothing refers to the freed mapping any more.
TEST_F(MappingOverTableTest, KeptInnerCursorOutlivesTheMappingFilter) {
  TnxServerMappingCursor* mapping = Map(inner_);
  TnxFilterID id = 0;
  ASSERT_EQ(mapping->FilterAddCallback(mapping->FieldsDescriptor(), evenOuterID, id, true), 0);
  mapping->smcKeepCursor = true;
  TnxAbstractServerObject::Free(mapping);
  // The inner chain's mapping filter no longer reaches the freed cursor.
  EXPECT_FALSE(inner_->Filter()->GetActive());
  EXPECT_EQ(nxfake::Column(inner_, u"ID"), (std::vector<std::string>{"1", "2", "3", "4"}));
}

// The primitives the mapping cursor hands on unchanged: the inner cursor's
// named streams, and a bookmark's value under the chosen index ("ByID").
TEST_F(MappingOverTableTest, TableStreamsAndBookmarkValueReachTheInnerCursor) {
  // Named table streams written, listed, read and deleted through the mapping land on the inner
  // cursor's table.
  TnxServerMappingCursor* mapping = Map(inner_);
  TnxOwned<TnxMemoryStream> data(platform::create<TnxMemoryStream>());
  data->Write("hello", 5);
  data->SetPosition(0);
  ASSERT_EQ(mapping->TableStreamWrite(u"Notes", *data), 0) << platform::toUtf8(nxtest::pendingMessage());
  platform::TStringList names;
  ASSERT_EQ(inner_->TableStreamGetList(names), 0);
  EXPECT_GE(names.indexOf(u"Notes"), 0);
  names.clear();
  ASSERT_EQ(mapping->TableStreamGetList(names), 0);
  EXPECT_GE(names.indexOf(u"Notes"), 0);
  TnxOwned<TnxMemoryStream> read(platform::create<TnxMemoryStream>());
  ASSERT_EQ(mapping->TableStreamRead(u"Notes", *read), 0);
  EXPECT_EQ(std::string(static_cast<const char*>(read->Memory()), static_cast<std::size_t>(read->Size())), "hello");
  ASSERT_EQ(mapping->TableStreamDelete(u"Notes"), 0);
  names.clear();
  ASSERT_EQ(inner_->TableStreamGetList(names), 0);
  EXPECT_LT(names.indexOf(u"Notes"), 0);

  std::vector<std::uint8_t> record(static_cast<std::size_t>(mapping->FieldsDescriptor()->RecordLength()) + 4);
  ASSERT_EQ(mapping->SetToBegin(), 0);
  ASSERT_EQ(mapping->RecordGetNext(nxltNoLock, record.data()), 0);
  // Two reads reach the second record under ByID, whose key value is ID 2.
  ASSERT_EQ(mapping->RecordGetNext(nxltNoLock, record.data()), 0);
  std::int32_t size = 0;
  ASSERT_EQ(mapping->sbcGetBookmarkSize(size), 0);
  std::vector<std::uint8_t> bookmark(static_cast<std::size_t>(size));
  ASSERT_EQ(mapping->GetBookmark(bookmark.data(), size), 0);
  platform::Variant value;
  ASSERT_EQ(mapping->BookmarkAsVariant(bookmark.data(), size, value), 0);
  // BookmarkAsVariant answers the key value of the chosen index: ID 2.
  EXPECT_EQ(value.toInt64(), 2);
  // At the end: the empty value.
  ASSERT_EQ(mapping->SetToEnd(), 0);
  ASSERT_EQ(mapping->GetBookmark(bookmark.data(), size), 0);
  ASSERT_EQ(mapping->BookmarkAsVariant(bookmark.data(), size, value), 0);
  EXPECT_TRUE(value.isEmptyParam());
  TnxAbstractServerObject::Free(mapping);
  inner_ = nullptr;
}

}  // namespace nxmappingtabletest
