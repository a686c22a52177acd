// Block read and batch append of the dataset over the real server cursors.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "nxClientTestKit.h"
#include "nxTestDataset.h"

namespace {
namespace bulk {

using namespace platform;

// Deleter that hands the stream to TObject::free, so a StreamPtr releases its BLOB stream when it
// leaves scope; the tests rely on this to drop one stream before opening the next or checking that
// none is left.
struct FreeStream {
  void operator()(TStream* aStream) const { TObject::free(aStream); }
};
using StreamPtr = std::unique_ptr<TStream, FreeStream>;

// The code an operation raised as EnxDatabaseError (-1: none) and its text.
template <class F>
std::pair<std::int64_t, nxString> Raised(F&& aOperation) {
  // Only EnxDatabaseError is caught. Any other exception reaches gtest and fails the test.
  try {
    aOperation();
  } catch (const EnxDatabaseError& e) {
    return {e.ErrorCode(), e.ErrorString()};
  }
  // Reached only when the operation returns normally, so callers treat -1 as "nothing raised" (the
  // timeout cases compare it with their expected code).
  return {-1, {}};
}

// Logs the options of every batch request and shows the bulk state.
class BulkDataset : public TnxTestDataset {
 public:
  using TnxTestDataset::TnxTestDataset;
  using TnxDataset::dsBatchAppend;
  using TnxDataset::dsBatchAppendData;
  using TnxDataset::dsBlockReadAccess;
  // One entry per batch request, in order. Tests read [0] as the first batch, [1] as the next one,
  // and use the count to see how many batches a read took.
  std::vector<TnxRecordGetBatchExOptions> requests;

 protected:
  // The options are logged before delegating, so a request that then fails is logged too. The
  // filter time-out case expects three entries for two injected failures and one success.
  bool dsBlockReadRequest(TnxRecordGetBatchExOptions aOptions, bool aFirstCall, TnxResult& aResult) override {
    requests.push_back(aOptions);
    return TnxTestDataset::dsBlockReadRequest(aOptions, aFirstCall, aResult);
  }
};

// The BLOB text of record aID ("" for every third record: a null BLOB).
std::string PicOf(std::int32_t aID) {
  // Every third ID (3, 6, 9, ...) gives an empty text, and Fill then writes nothing, so the BLOB
  // stays null. ID 4 gives "picture 4" followed by 20 'x', which is 29 bytes; larger IDs give
  // longer values.
  if (aID % 3 == 0) return {};
  return "picture " + std::to_string(aID) + std::string(static_cast<std::size_t>(aID * 5), 'x');
}

class BlockRead : public ::testing::Test {
 protected:
  // Conversion is set up before any dataset exists and finalised only after all of them are freed.
  BlockRead() { nxdbConversionInitialize(); }
  ~BlockRead() override {
    // Datasets are freed newest first, the reverse of their creation by Dataset().
    for (auto it = datasets_.rbegin(); it != datasets_.rend(); ++it) TObject::free(*it);
    nxdbConversionFinalize();
  }

  // "ID" 1..aCount (index "ByID"), "Name" "N<ID>"; with aBlobs a memo "Memo"
  // and a BLOB "Pic" holding PicOf(ID).
  void Build(int aCount, bool aBlobs = true, const nxString& aTable = u"t") {
    // Make must run before Fill: Fill opens a dataset on the table Make just recorded in table_.
    Make(aTable, aBlobs);
    Fill(aCount, aBlobs);
  }

  // Tables are built before the first dataset opens.
  void Make(const nxString& aTable, bool aBlobs) {
    // Later Dataset() calls open this table. After several Make calls, Fill writes into the last
    // one unless table_ is set again, as the batch options test does.
    table_ = aTable;
    TnxOwned<TnxServerDataDict> dict(create<TnxServerDataDict>());
    TnxFieldsDescriptor* f = dict->FieldsDescriptor();
    f->AddField(u"ID", u"", nxtInt32, 0, 0, false);
    f->AddField(u"Name", u"", nxtShortString, 20, 0, false);
    if (aBlobs) {
      f->AddField(u"Memo", u"", nxtBlobMemo, 0, 0, false);
      f->AddField(u"Pic", u"", nxtBlob, 0, 0, false);
      // Gives the Memo and Pic fields their storage: a heap BLOB descriptor with a block heap
      // under it.
      objectAs<TnxHeapBlobDescriptor>(dict->AddBlobDescriptor())->AddHeapDescriptor()->AddBlockHeapDescriptor();
    }
    TnxIndexDescriptor* index = dict->EnsureIndicesDescriptor()->AddIndex(u"ByID", 0, idNone, u"");
    // The ByID index keys on field 0 (ID), so datasets opened with index ByID see records in ID
    // order.
    objectAs<TnxCompKeyDescriptor>(index->KeyDescriptor())->Add(0);
    // An ASSERT in a void helper returns only from Make; the calling test goes on but is already
    // marked failed.
    ASSERT_EQ(kit.BuildTable(aTable, dict.get()), 0u);
    // The database is taken from the kit on the first Make only, so every table of a test shares
    // one database.
    db = db ? db : kit.Database();
  }

  void Fill(int aCount, bool aBlobs) {
    // The filling dataset stays in datasets_ until teardown; it is closed here so later readers
    // start from a closed table.
    BulkDataset* ds = Dataset();
    ds->Open();
    for (std::int32_t id = 1; id <= aCount; ++id) {
      ds->Insert();
      ds->FieldByName(u"ID")->SetAsInteger(id);
      ds->FieldByName(u"Name")->SetAsString(u"N" + toU16(std::to_string(id)));
      // Pic is written only for non-empty values and Memo never, so these records keep null BLOBs
      // wherever PicOf is empty.
      if (aBlobs && !PicOf(id).empty()) Write(ds, u"Pic", PicOf(id));
      ds->Post();
    }
    ds->Close();
  }

  // Widens each byte to one char16_t, which is correct only for ASCII text such as the digits and
  // names used here.
  static nxString toU16(const std::string& a) { return nxString(a.begin(), a.end()); }

  // With aReduction false the dataset gets dsoDisableClientMessageReduction; aRecordCalls turns on
  // the call recorder whose Inject the failure tests use. The fixture owns every dataset made
  // here.
  BulkDataset* Dataset(bool aReduction = true, bool aRecordCalls = false) {
    auto* ds = create<BulkDataset>(nullptr);
    datasets_.push_back(ds);
    ds->SetDatabase(db);
    ds->SetTableName(table_);
    ds->SetIndexName(u"ByID");
    // Long enough for a megabytes BLOB on a busy machine under the sanitizer: no verdict here hangs on time.
    ds->SetTimeout(120000);
    ds->SetRecordCalls(aRecordCalls);
    if (!aReduction) ds->AddDataSetOption(dsoDisableClientMessageReduction);
    return ds;
  }

  static std::string Read(TnxDataset* aDs, const char16_t* aField) {
    // The stream's Size sets the buffer length, so a null or empty BLOB reads as an empty string.
    StreamPtr s(aDs->CreateBlobStream(aDs->FieldByName(aField), bmRead));
    std::string out(static_cast<std::size_t>(s->Size()), '\0');
    // ReadBuffer is skipped for zero bytes, since out.data() has nothing to fill.
    if (!out.empty()) s->ReadBuffer(out.data(), static_cast<std::int32_t>(out.size()));
    return out;
  }

  static void Write(TnxDataset* aDs, const char16_t* aField, const std::string& aValue) {
    // An empty value still opens and frees a write stream but writes no bytes. The batch append
    // tests show such a value adds no BLOB part.
    StreamPtr s(aDs->CreateBlobStream(aDs->FieldByName(aField), bmWrite));
    if (!aValue.empty()) s->WriteBuffer(aValue.data(), static_cast<std::int32_t>(aValue.size()));
  }

  // What a walk from First to the end shows of every record.
  struct Seen {
    // The defaulted == compares all five members, so two walks are equal only if IDs, bookmarks,
    // keys, RefNrs and BLOB texts all match.
    std::int32_t id;
    TBookmark bookmark;
    std::int64_t key;
    TnxRefNr refNr;
    std::string pic;
    bool operator==(const Seen&) const = default;
  };
  static std::vector<Seen> Walk(TnxDataset* aDs, bool aBlobs) {
    std::vector<Seen> seen;
    // Each walk starts with First, so calling Walk again re-reads from the first record, in block
    // read mode too.
    for (aDs->First(); !aDs->Eof(); aDs->Next()) {
      seen.push_back({aDs->FieldByName(u"ID")->AsInteger(), aDs->GetBookmark(), aDs->KeyAsVariant().toInt64(),
                      aDs->RecID().ridRefNr, aBlobs ? Read(aDs, u"Pic") : std::string()});
      // The cap stops a cursor that never reaches Eof from looping forever; the test then fails on
      // the size instead of hanging.
      if (seen.size() > 1000) break;
    }
    return seen;
  }

  // Like Walk, this restarts at First but collects only IDs and has no cap.
  static std::vector<std::int32_t> Ids(TnxDataset* aDs) {
    std::vector<std::int32_t> ids;
    for (aDs->First(); !aDs->Eof(); aDs->Next()) ids.push_back(aDs->FieldByName(u"ID")->AsInteger());
    return ids;
  }

  nxtest::ClientTestKit kit;
  TnxDatabase* db = nullptr;
  nxString table_ = u"t";
  // Every dataset made by Dataset() is kept here and freed by the destructor; tests never free
  // them themselves.
  std::vector<TnxDataset*> datasets_;
};

// ---------------------------------------------------------------------------
// Block read

TEST_F(BlockRead, RecordsAndBookmarksEqualThoseOfRecordByRecordReading) {
  // Twelve records with BLOBs, so every third Pic (IDs 3, 6, 9, 12) is null.
  Build(12);
  struct Case {
    bool reduction;
    bool flip;
    int size;
  };
  // 1 << 20 bytes holds all twelve records in one batch, while 200 bytes forces several. flip
  // reverses the order, so the first ID becomes 12.
  for (const Case c : {Case{true, false, 1 << 20}, Case{true, false, 200}, Case{false, false, 200},
                       Case{true, true, 200}, Case{false, true, 1 << 20}}) {
    SCOPED_TRACE(testing::Message() << "reduction " << c.reduction << " flip " << c.flip << " size " << c.size);
    BulkDataset* ds = Dataset(c.reduction);
    ds->SetFlipOrder(c.flip);
    ds->Open();
    // The reference is taken record by record in browse mode, before block read is switched on.
    const std::vector<Seen> expected = Walk(ds, true);
    ASSERT_EQ(expected.size(), 12u);
    EXPECT_EQ(expected.front().id, c.flip ? 12 : 1);
    // Setting a non-zero size on an open dataset enters dsBlockRead; the cursor then stands before
    // the first record, hence Bof.
    ds->SetBlockReadSize(c.size);
    ASSERT_EQ(ds->State(), dsBlockRead);
    EXPECT_TRUE(ds->IsUniDirectional());
    EXPECT_TRUE(ds->Bof());
    EXPECT_EQ(Walk(ds, true), expected);
    // At the end nothing is current; a small size took several batches.
    EXPECT_TRUE(ds->Eof());
    EXPECT_TRUE(ds->FieldByName(u"ID")->IsNull());
    EXPECT_TRUE(ds->GetBookmark().empty());
    // Only the 200-byte cases are checked for several batches; at 1 << 20 one batch may hold the
    // whole table.
    if (c.size == 200) {
      EXPECT_GT(ds->requests.size(), 2u);
    }
    // Reading again starts from the first record.
    EXPECT_EQ(Walk(ds, false).size(), 12u);
    ds->Close();
  }
}

// Setting the size before Open makes Open go straight into block read, already positioned on
// record 1.
TEST_F(BlockRead, SizeSetBeforeOpenReadsFromTheFirstRecord) {
  Build(4);
  BulkDataset* ds = Dataset();
  ds->SetBlockReadSize(1 << 16);
  ds->Open();
  EXPECT_EQ(ds->State(), dsBlockRead);
  EXPECT_EQ(ds->FieldByName(u"ID")->AsInteger(), 1);
  EXPECT_EQ(Ids(ds), (std::vector<std::int32_t>{1, 2, 3, 4}));
  ds->Close();
  // Close keeps the configured size but drops the block read access object.
  EXPECT_EQ(ds->BlockReadSize(), 1 << 16);
  EXPECT_EQ(ds->dsBlockReadAccess, nullptr);
}

TEST_F(BlockRead, BatchOptionsFollowTheTableTheMarksAndTheFirstRequest) {
  struct Case {
    const char* name;
    bool blobTable;
    bool reduction;
    TnxRecordGetBatchExOptions options;
    bool markPic;
    TnxRecordGetBatchExOptions expected;  // without gboSetToBeginOrEnd
  };
  // Each expected set omits gboSetToBeginOrEnd, which the loop strips before comparing. A reduced
  // dataset drops gboBlobs on a table with no BLOB fields. Only-marked with nothing marked drops
  // every option. Without gboBlobs the marked and BlobNrs options go too, leaving only bookmarks.
  const std::vector<Case> cases = {
      {"default", true, true, {gboBlobs, gboBookmarks}, false, {gboBlobs, gboBookmarks}},
      {"no BLOB fields, reduced", false, true, {gboBlobs, gboBookmarks}, false, {gboBookmarks}},
      {"no BLOB fields, not reduced", false, false, {gboBlobs, gboBookmarks}, false, {gboBlobs, gboBookmarks}},
      {"only marked, none marked", true, true, {gboBlobs, gboBlobsOnlyMarked, gboBlobNrs}, false, {}},
      {"only marked, one marked",
       true,
       true,
       {gboBlobs, gboBlobsOnlyMarked, gboBlobNrs},
       true,
       {gboBlobs, gboBlobsOnlyMarked, gboBlobNrs}},
      {"no BLOB data", true, true, {gboBlobsOnlyMarked, gboBlobNrs, gboBookmarks}, true, {gboBookmarks}},
  };
  // Both tables are made before any dataset opens. After the second Make, table_ is "withBlobs",
  // so the first Fill goes there.
  Make(u"plain", false);
  Make(u"withBlobs", true);
  Fill(5, true);
  table_ = u"plain";
  // The plain table has no BLOB fields, so it is filled with aBlobs false.
  Fill(5, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    table_ = c.blobTable ? u"withBlobs" : u"plain";
    BulkDataset* ds = Dataset(c.reduction);
    ds->SetBlockReadOptions(c.options);
    ds->Open();
    if (c.markPic) ds->SetBlobMarked(ds->FieldByName(u"Pic"), true);
    // 60 bytes is small enough that five records need more than two batches, which the ASSERT
    // below requires.
    ds->SetBlockReadSize(60);
    std::vector<std::int32_t> ids;
    // The 10-ID limit stops a read that never reaches Eof; the loop starts on the current record,
    // ID 1.
    for (; !ds->Eof() && ids.size() < 10; ds->Next()) ids.push_back(ds->FieldByName(u"ID")->AsInteger());
    EXPECT_EQ(ids, (std::vector<std::int32_t>{1, 2, 3, 4, 5}));
    ASSERT_GT(ds->requests.size(), 2u);
    // Only the first batch of a reduced dataset positions the cursor.
    EXPECT_EQ(ds->requests[0].contains(gboSetToBeginOrEnd), c.reduction);
    EXPECT_FALSE(ds->requests[1].contains(gboSetToBeginOrEnd));
    // Every batch, not only the first, must carry the same options once the positioning bit is
    // removed.
    for (std::size_t i = 0; i < ds->requests.size(); ++i) {
      TnxRecordGetBatchExOptions got = ds->requests[i];
      got.exclude(gboSetToBeginOrEnd);
      EXPECT_EQ(got.Bits, c.expected.Bits) << i;
    }
    if (c.blobTable) {
      // BLOB data comes with the batch only where the options keep it;
      // otherwise the stream reads through the cursor, with the same value.
      ds->First();
      ds->Next();
      StreamPtr s(ds->CreateBlobStream(ds->FieldByName(u"Pic"), bmRead));
      // A block-mode stream is handed out only when the batch carries BLOB data, that is, when the
      // expected options keep gboBlobs.
      EXPECT_EQ(objectAs<TnxBlockModeBlobStream>(s.get()) != nullptr, c.expected.contains(gboBlobs));
      // The first stream is freed before Read opens its own.
      s.reset();
      EXPECT_EQ(Read(ds, u"Pic"), PicOf(2));
    }
    ds->Close();
  }
}

TEST_F(BlockRead, BlobsOfTheBatchAreReadInBlockModeAndRefuseWriting) {
  Build(7);
  BulkDataset* ds = Dataset();
  ds->Open();
  ds->SetBlockReadSize(150);
  // id follows the position; the read starts on record 1, where SetBlockReadSize left the cursor.
  for (std::int32_t id = 1; !ds->Eof(); ds->Next(), ++id) {
    SCOPED_TRACE(id);
    TField* pic = ds->FieldByName(u"Pic");
    EXPECT_EQ(pic->IsNull(), PicOf(id).empty());
    {
      StreamPtr s(ds->CreateBlobStream(pic, bmRead));
      // The inner scope frees this stream before Read opens another on the same field.
      EXPECT_TRUE(objectAs<TnxBlockModeBlobStream>(s.get()));
    }
    EXPECT_EQ(Read(ds, u"Pic"), PicOf(id));
    // The lambda frees the stream should creation succeed, so a missing refusal shows up as -1
    // instead of a leak.
    EXPECT_EQ(Raised([&] { TObject::free(ds->CreateBlobStream(pic, bmWrite)); }).first, 10502);
    // The refused write must leave no stream registered on the dataset.
    EXPECT_EQ(ds->BlobStreamsHead(), nullptr);
  }
}

TEST_F(BlockRead, CalculatedFieldsOfABlockReadRecordAreComputed) {
  Build(5, false);
  BulkDataset* ds = Dataset();
  // The stored fields are declared beside the calculated one, Name with the table's size of 20.
  for (const char16_t* name : {u"ID", u"Name"}) {
    TField* f = createField(nxString(name) == u"ID" ? TIntegerField::staticClassInfo()
                                                    : TStringField::staticClassInfo(),
                            nullptr);
    f->SetFieldName(name);
    if (nxString(name) == u"Name") f->SetSize(20);
    f->SetDataSet(ds);
  }
  TField* twice = createField(TIntegerField::staticClassInfo(), nullptr);
  twice->SetFieldName(u"Twice");
  twice->SetFieldKind(fkCalculated);
  twice->SetDataSet(ds);
  struct Calc {
    int calls = 0;
    void OnCalc(TDataSet* aDs) {
      ++calls;
      aDs->FieldByName(u"Twice")->SetAsInteger(aDs->FieldByName(u"ID")->AsInteger() * 2);
    }
  } calc;
  // The handler sets Twice to ID * 2: record 3 gets 6.
  ds->OnCalcFields = TDataSetNotifyEvent::Of<&Calc::OnCalc>(&calc);
  ds->Open();
  ds->SetBlockReadSize(60);
  // Calls made while opening and switching to block read are not counted, so only the walk below
  // is measured.
  calc.calls = 0;
  std::int32_t id = 1;
  for (ds->First(); !ds->Eof(); ds->Next(), ++id) {
    SCOPED_TRACE(id);
    EXPECT_EQ(ds->FieldByName(u"ID")->AsInteger(), id);
    EXPECT_EQ(twice->AsInteger(), id * 2);
  }
  // Five records advance id from 1 to 6, and one calculation per record gives 5 calls.
  EXPECT_EQ(id, 6);
  EXPECT_EQ(calc.calls, 5);
}

TEST_F(BlockRead, BookmarkOperationsNeedBookmarksInTheBatch) {
  Build(3);
  BulkDataset* ds = Dataset();
  // gboBookmarks is left out on purpose, so the bookmark calls below must refuse.
  ds->SetBlockReadOptions({gboBlobs});
  ds->Open();
  ds->SetBlockReadSize(1 << 16);
  struct Case {
    const char* name;
    std::function<void()> call;
    const char16_t* message;
  };
  const std::vector<Case> cases = {
      {"GetBookmark", [&] { ds->GetBookmark(); },
       u"GetBookmark is not supported in BlockRead mode without specifying gboBookmarks in BlockReadOptions"},
      {"GetBookmarkStr", [&] { ds->GetBookmarkStr(); },
       u"GetBookmarkStr is not supported in BlockRead mode without specifying gboBookmarks in BlockReadOptions"},
      {"KeyAsVariant", [&] { ds->KeyAsVariant(); },
       u"KeyAsVariant is not supported in BlockRead mode without specifying gboBookmarks in BlockReadOptions"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [code, text] = Raised(c.call);
    // All three calls raise the same code and differ only in the operation named in the text.
    EXPECT_EQ(code, 12289);
    EXPECT_EQ(text, c.message);
  }
  // Field access and the record id work without bookmarks (no RefNr known).
  EXPECT_EQ(ds->FieldByName(u"ID")->AsInteger(), 1);
  // Without bookmarks in the batch no RefNr is known, so the record id carries 0.
  EXPECT_EQ(ds->RecID().ridRefNr, 0u);
  // With bookmarks the string form carries the bookmark's bytes.
  ds->SetBlockReadSize(0);
  ds->SetBlockReadOptions({gboBlobs, gboBookmarks});
  ds->SetBlockReadSize(1 << 16);
  const TBookmark bookmark = ds->GetBookmark();
  // The bookmark carries exactly BookmarkSize bytes.
  ASSERT_EQ(static_cast<int>(bookmark.size()), ds->BookmarkSize());
  // The string form widens each bookmark byte into one char16_t.
  EXPECT_EQ(ds->GetBookmarkStr(), UnicodeString(bookmark.begin(), bookmark.end()));
  EXPECT_NE(ds->RecID().ridRefNr, 0u);
}

TEST_F(BlockRead, SizeZeroReturnsToTheFirstRecordOrResynchronises) {
  Build(6);
  for (const bool reduction : {true, false}) {
    SCOPED_TRACE(reduction);
    BulkDataset* ds = Dataset(reduction);
    ds->Open();
    ds->SetBlockReadSize(60);
    // Two Next calls from record 1 land on record 3 within batches of 60 bytes.
    ds->Next();
    ds->Next();
    ASSERT_EQ(ds->FieldByName(u"ID")->AsInteger(), 3);
    // Size 0 leaves block read and goes back to bidirectional browsing.
    ds->SetBlockReadSize(0);
    EXPECT_EQ(ds->State(), dsBrowse);
    EXPECT_FALSE(ds->IsUniDirectional());
    EXPECT_EQ(ds->dsBlockReadAccess, nullptr);
    if (reduction) {
      EXPECT_EQ(ds->FieldByName(u"ID")->AsInteger(), 1);
      EXPECT_TRUE(ds->Bof());
    } else {
      // On the record the cursor stands on after the last batch.
      const std::int32_t id = ds->FieldByName(u"ID")->AsInteger();
      // Batches read ahead, so the server cursor may stand past record 3. Prior then proves the
      // dataset can move backwards again.
      EXPECT_GE(id, 3);
      ds->Prior();
      EXPECT_EQ(ds->FieldByName(u"ID")->AsInteger(), id - 1);
    }
    // Whatever the position after leaving block read, a full walk still sees all six records in
    // order.
    EXPECT_EQ(Ids(ds), (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6}));
    ds->Close();
  }
}

TEST_F(BlockRead, FilterTimeOutRepeatsTheRequestUnlessCancelled) {
  Build(4);
  struct Case {
    const char* name;
    TnxResult injected;
    bool cancel;
    std::int64_t raised;  // -1: reads all records
  };
  const std::vector<Case> cases = {
      {"time-out, repeated", 15444, false, -1},
      {"time-out, cancelled", 15444, true, 15444},
      {"lock time-out", 10249, false, 10249},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The recorder is on, so Inject below can make the server's batch call fail.
    BulkDataset* ds = Dataset(true, true);
    struct Asker {
      int asked = 0;
      bool cancel = false;
      void OnTimeout(TObject*, bool& aCancel) {
        ++asked;
        aCancel = cancel;
      }
    } asker;
    asker.cancel = c.cancel;
    ds->OnServerFilterTimeout = TnxServerFilterTimeoutEvent::Of<&Asker::OnTimeout>(&asker);
    ds->Open();
    ds->Recorder()->Inject("RecordGetBatch", c.injected, 2);
    // Raised yields -1 when block read starts despite the injected results, or else the code that
    // escaped.
    const auto [code, text] = Raised([&] { ds->SetBlockReadSize(1 << 16); });
    EXPECT_EQ(code, c.raised);
    if (c.raised < 0) {
      // Each of the two injected results was asked about once, and the handler chose to go on both
      // times.
      EXPECT_EQ(asker.asked, 2);
      // The repeated requests no longer position the cursor.
      ASSERT_EQ(ds->requests.size(), 3u);
      EXPECT_TRUE(ds->requests[0].contains(gboSetToBeginOrEnd));
      EXPECT_FALSE(ds->requests[1].contains(gboSetToBeginOrEnd));
      EXPECT_EQ(Ids(ds), (std::vector<std::int32_t>{1, 2, 3, 4}));
    } else {
      // A cancelled time-out was asked about once. The other code is raised without asking.
      EXPECT_EQ(asker.asked, c.injected == 15444 ? 1 : 0);
      // A failed restart leaves block read.
      EXPECT_EQ(ds->BlockReadSize(), 0);
      EXPECT_EQ(ds->State(), dsBrowse);
      EXPECT_EQ(ds->FieldByName(u"ID")->AsInteger(), 1);
    }
    ds->Close();
  }
}

// ---------------------------------------------------------------------------
// Batch append

class BatchAppend : public BlockRead {
 protected:
  // Insert, ID, then non-empty BLOB values, then Post. Name stays null, and in batch mode Post
  // appends to the buffer instead of the table.
  static void Append(TnxDataset* aDs, std::int32_t aID, const std::string& aPic = {}, const std::string& aMemo = {}) {
    aDs->Insert();
    aDs->FieldByName(u"ID")->SetAsInteger(aID);
    if (!aPic.empty()) Write(aDs, u"Pic", aPic);
    if (!aMemo.empty()) Write(aDs, u"Memo", aMemo);
    aDs->Post();
  }

  // A new reader sees only what has reached the table, so records still held in a batch buffer do
  // not appear.
  std::vector<std::int32_t> Stored() {
    BulkDataset* reader = Dataset();
    reader->Open();
    std::vector<std::int32_t> ids = Ids(reader);
    reader->Close();
    return ids;
  }
};

TEST_F(BatchAppend, CancelDropsTheRecordsPostedSinceItsBegin) {
  struct Step {
    char op;  // B begin, P post (id), C cancel, E end
    std::int32_t id;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::int32_t> stored;
  };
  // nested: the cancel drops 3 and 4, posted since the inner Begin, and 5 goes to the outer level.
  // twoNested: the cancel drops only 3, and two Ends flush 1 and 2. outermost: the inner End
  // flushes nothing, so cancelling the outer level loses 1 and 2.
  const std::vector<Case> cases = {
      {"nested",
       {{'B', 0}, {'P', 1}, {'P', 2}, {'B', 0}, {'P', 3}, {'P', 4}, {'C', 0}, {'P', 5}, {'E', 0}},
       {1, 2, 5}},
      {"twoNested",
       {{'B', 0}, {'P', 1}, {'B', 0}, {'P', 2}, {'B', 0}, {'P', 3}, {'C', 0}, {'E', 0}, {'E', 0}},
       {1, 2}},
      {"outermost", {{'B', 0}, {'P', 1}, {'B', 0}, {'P', 2}, {'E', 0}, {'C', 0}}, {}},
  };
  // Every case gets its own table, made before any dataset opens.
  for (const Case& c : cases) Make(toU16(c.name), true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    table_ = toU16(c.name);
    BulkDataset* ds = Dataset();
    ds->Open();
    for (const Step& s : c.steps) {
      switch (s.op) {
        case 'B': ds->BeginBatchAppend(1 << 20); break;
        case 'P': Append(ds, s.id); break;
        case 'C': ds->CancelBatchAppend(); break;
        default: ds->EndBatchAppend(); break;
      }
    }
    EXPECT_FALSE(ds->InBatchAppend());
    // After the last level ends or is cancelled, the batch buffer is freed.
    EXPECT_EQ(ds->dsBatchAppendData.get(), nullptr);
    EXPECT_EQ(Stored(), c.stored);
  }
}

TEST_F(BatchAppend, BlobsArriveWithTheirRecordsAndEmptyValuesWriteNoPart) {
  Build(0);
  BulkDataset* ds = Dataset();
  ds->Open();
  // 16 MB holds all four records, so nothing is flushed before EndBatchAppend.
  ds->BeginBatchAppend(16 << 20);
  const std::string big(3 << 20, 'b');  // copied in several chunks
  Append(ds, 1, "first picture", "first memo");
  Append(ds, 2, big);
  ASSERT_NE(ds->dsBatchAppendData.get(), nullptr);
  const std::int64_t before = ds->dsBatchAppendData->Size();
  // A value written empty is no value.
  ds->Insert();
  ds->FieldByName(u"ID")->SetAsInteger(3);
  Write(ds, u"Pic", "");
  ds->Post();
  // A record whose only BLOB write was empty adds exactly 4 bytes plus the record buffer: no BLOB
  // part follows.
  EXPECT_EQ(ds->dsBatchAppendData->Size() - before, 4 + ds->RecordLength());
  Append(ds, 4, "", "only memo");
  // Nothing reaches the table before the flush.
  EXPECT_TRUE(Stored().empty());
  ds->EndBatchAppend();
  struct Expect {
    std::int32_t id;
    std::string pic;
    std::string memo;
  };
  // Record 2 has no memo and record 3 has neither value, so their fields read back as null and
  // empty.
  const std::vector<Expect> expected = {
      {1, "first picture", "first memo"}, {2, big, ""}, {3, "", ""}, {4, "", "only memo"}};
  BulkDataset* reader = Dataset();
  reader->Open();
  for (const Expect& e : expected) {
    SCOPED_TRACE(e.id);
    ASSERT_FALSE(reader->Eof());
    EXPECT_EQ(reader->FieldByName(u"ID")->AsInteger(), e.id);
    EXPECT_EQ(reader->FieldByName(u"Pic")->IsNull(), e.pic.empty());
    EXPECT_EQ(reader->FieldByName(u"Memo")->IsNull(), e.memo.empty());
    EXPECT_EQ(Read(reader, u"Pic"), e.pic);
    EXPECT_EQ(Read(reader, u"Memo"), e.memo);
    reader->Next();
  }
  EXPECT_TRUE(reader->Eof());
}

TEST_F(BatchAppend, PostWithoutBatchAndOneEndTooMany) {
  Build(0);
  BulkDataset* ds = Dataset();
  ds->Open();
  ds->Insert();
  ds->FieldByName(u"ID")->SetAsInteger(1);
  // Only the text is checked. The code is not compared.
  const auto [code, text] = Raised([&] { ds->BatchPost(); });
  EXPECT_EQ(text, u"BeginBatchAppend was not called");
  // The failed BatchPost leaves the insert open, so it is cancelled before batching starts.
  ds->Cancel();
  ds->BeginBatchAppend(1 << 20);
  ds->BeginBatchAppend(1 << 20);
  Append(ds, 1);
  // Two Begins opened two levels. This End closes the inner one only, so nothing is flushed yet.
  ds->EndBatchAppend();
  EXPECT_TRUE(ds->InBatchAppend());
  EXPECT_TRUE(Stored().empty());
  // Ending the outermost level flushes record 1.
  ds->EndBatchAppend();
  EXPECT_EQ(Stored(), (std::vector<std::int32_t>{1}));
  // One End beyond the levels that were begun.
  ds->EndBatchAppend();
  EXPECT_FALSE(ds->InBatchAppend());
  EXPECT_EQ(ds->dsBatchAppend, 0);
  // The level was clamped: the next batch is an outermost one again.
  ds->BeginBatchAppend(1 << 20);
  Append(ds, 2);
  ds->EndBatchAppend();
  EXPECT_FALSE(ds->InBatchAppend());
  EXPECT_EQ(Stored(), (std::vector<std::int32_t>{1, 2}));
}

TEST_F(BatchAppend, CancelAfterAFlushInsideANestedLevelKeepsAnIntactHeader) {
  Build(0);
  BulkDataset* ds = Dataset();
  ds->Open();
  // One buffered record costs 4 bytes plus the record buffer, as the BLOB test measured.
  const std::int32_t entry = 4 + ds->RecordLength();
  ds->BeginBatchAppend(1 << 20);
  Append(ds, 1);
  Append(ds, 2);
  // Two records fit under the nested cut-off, the third flushes.
  ds->BeginBatchAppend(8 + 2 * entry + entry / 2);
  Append(ds, 3);
  // The flush sent 1, 2 and 3, posted at both levels, and freed the buffer.
  ASSERT_EQ(ds->dsBatchAppendData.get(), nullptr);
  EXPECT_EQ(Stored(), (std::vector<std::int32_t>{1, 2, 3}));
  // Record 4 goes into a fresh buffer, which the nested cancel then empties.
  Append(ds, 4);
  ds->CancelBatchAppend();
  ASSERT_NE(ds->dsBatchAppendData.get(), nullptr);
  // After the cancel only the 8-byte header is left, and both of its 32-bit words are zero.
  ASSERT_EQ(ds->dsBatchAppendData->Size(), 8);
  const auto* header = static_cast<const std::uint8_t*>(ds->dsBatchAppendData->Memory());
  EXPECT_EQ(nxBatchGetU32(header), 0u);
  EXPECT_EQ(nxBatchGetU32(header + 4), 0u);
  // Records 5 and 6 go to the outer level, still open, and its End flushes them behind 1, 2 and 3.
  Append(ds, 5);
  Append(ds, 6);
  ds->EndBatchAppend();
  EXPECT_FALSE(ds->InBatchAppend());
  EXPECT_EQ(Stored(), (std::vector<std::int32_t>{1, 2, 3, 5, 6}));
}

TEST_F(BatchAppend, FailedInsertDropsTheStreamAndKeepsTheLevels) {
  Build(0);
  BulkDataset* ds = Dataset(true, true);
  ds->Open();
  ds->BeginBatchAppend(1 << 20);
  Append(ds, 1);
  // No count is given here; the next batch insert fails with this code.
  ds->Recorder()->Inject("RecordInsertBatch", 10249);
  EXPECT_EQ(Raised([&] { ds->FlushBatchAppend(); }).first, 10249);
  // The failed flush frees the buffer, so record 1 is lost, yet the batch level stays open.
  EXPECT_EQ(ds->dsBatchAppendData.get(), nullptr);
  EXPECT_TRUE(ds->InBatchAppend());
  Append(ds, 2);
  ds->EndBatchAppend();
  // Record 2 goes into a new buffer and is the only record stored.
  EXPECT_EQ(Stored(), (std::vector<std::int32_t>{2}));
}

}  // namespace bulk
}  // namespace
