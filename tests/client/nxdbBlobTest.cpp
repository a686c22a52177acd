// BLOB streams and the dataset's BLOB field classes over the real server
// cursors.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "nxClientTestKit.h"
#include "nxTestDataset.h"
#include "nxTestWatchdog.h"
#include "nxsdDataDictionaryStorage.h"
#include "plCodePage.h"
#include "plFileSystem.h"

namespace {

using namespace platform;

struct FreeStream {
  void operator()(TStream* aStream) const { TObject::free(aStream); }
};
using StreamPtr = std::unique_ptr<TStream, FreeStream>;

class DatasetBlob : public ::testing::Test {
 protected:
  DatasetBlob() { nxdbConversionInitialize(); }
  ~DatasetBlob() override {
    for (auto it = datasets_.rbegin(); it != datasets_.rend(); ++it) TObject::free(*it);
    nxdbConversionFinalize();
    setAnsiCodePage(ansi_);
  }

  // "ID" 1..aCount (index "ByID"); with aBlobs a memo "Memo", a BLOB "Pic"
  // and a wide memo "Wide".
  void Build(int aCount, bool aBlobs = true) {
    // Delegates to BuildWith, adding the three BLOB fields unless `aBlobs` is false.
    BuildWith(aCount, [aBlobs](TnxServerDataDict& aDict) {
      if (aBlobs) AddBlobFields(aDict);
    });
  }

  // After "ID" these become record fields 1, 2 and 3; the heap descriptor gives the table
  // somewhere to store BLOB data. Later tests rely on Pic being field 2.
  static void AddBlobFields(TnxServerDataDict& aDict) {
    TnxFieldsDescriptor* f = aDict.FieldsDescriptor();
    f->AddField(u"Memo", u"", nxtBlobMemo, 0, 0, false);
    f->AddField(u"Pic", u"", nxtBlob, 0, 0, false);
    f->AddField(u"Wide", u"", nxtBlobWideMemo, 0, 0, false);
    auto* blob = objectAs<TnxHeapBlobDescriptor>(aDict.AddBlobDescriptor());
    blob->AddHeapDescriptor()->AddBlockHeapDescriptor();
  }

  // "ID" 1..aCount (index "ByID"), then what aLayout adds.
  void BuildWith(int aCount, const std::function<void(TnxServerDataDict&)>& aLayout) {
    TnxOwned<TnxServerDataDict> dict(create<TnxServerDataDict>());
    TnxFieldsDescriptor* f = dict->FieldsDescriptor();
    f->AddField(u"ID", u"", nxtInt32, 0, 0, false);
    TnxIndexDescriptor* index = dict->EnsureIndicesDescriptor()->AddIndex(u"ByID", 0, idNone, u"");
    objectAs<TnxCompKeyDescriptor>(index->KeyDescriptor())->Add(0);
    aLayout(*dict);
    // An ASSERT inside a void helper returns only from this helper, so the calling test goes on
    // and fails later rather than stopping here.
    ASSERT_EQ(kit.BuildTable(u"t", dict.get()), 0u);
    db = kit.Database();
    db->Open();
    TnxAbstractCursor* c = nullptr;
    // A raw read-write cursor inserts the rows directly, without going through a dataset.
    ASSERT_EQ(db->AbstractDatabase()->CursorOpen(c, u"t", u"", omReadWrite, smShared, 0, u"", 0, false, {}, 500,
                                                 nullptr),
              0u);
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(c->FieldsDescriptor()->RecordLength()));
    for (std::int32_t id = 1; id <= aCount; ++id) {
      // The buffer is reinitialised for each row, so only "ID" differs and every BLOB field starts
      // out empty.
      c->FieldsDescriptor()->InitRecord(rec.data());
      c->FieldsDescriptor()->SetRecordField(0, rec.data(), &id);
      ASSERT_EQ(c->RecordInsert(nxltNoLock, rec.data(), nullptr), 0u);
    }
    // The cursor is freed before any dataset opens the table.
    TObject::free(c);
  }

  template <class T = TnxTestDataset>
  T* Dataset() {
    // The fixture owns each dataset it creates; the destructor frees them in reverse order of
    // creation.
    auto* ds = create<T>(nullptr);
    datasets_.push_back(ds);
    ds->SetDatabase(db);
    ds->SetTableName(u"t");
    ds->SetIndexName(u"ByID");
    // Long enough for a megabytes BLOB on a busy machine under the sanitizer: no verdict here hangs on time.
    ds->SetTimeout(120000);
    return ds;
  }

  // Reads the whole BLOB through a read stream; a zero size skips ReadBuffer and yields an empty
  // string.
  static std::string Bytes(TnxTestDataset* aDs, const char16_t* aField) {
    StreamPtr s(aDs->CreateBlobStream(aDs->FieldByName(aField), bmRead));
    std::string out(static_cast<std::size_t>(s->Size()), '\0');
    if (!out.empty()) s->ReadBuffer(out.data(), static_cast<std::int32_t>(out.size()));
    return out;
  }

  // Writes the chunks in order through one write stream; an empty list opens and frees the stream
  // without writing, which the tests use to empty a field.
  static void Write(TnxTestDataset* aDs, const char16_t* aField, const std::vector<std::string>& aChunks) {
    StreamPtr s(aDs->CreateBlobStream(aDs->FieldByName(aField), bmWrite));
    for (const std::string& c : aChunks) s->WriteBuffer(c.data(), static_cast<std::int32_t>(c.size()));
  }

  nxtest::ClientTestKit kit;
  TnxDatabase* db = nullptr;
  std::vector<TnxTestDataset*> datasets_;
  // Captured at construction, before any test calls setAnsiCodePage, so the destructor can restore
  // it.
  const std::uint16_t ansi_ = ansiCodePage();
};

TEST_F(DatasetBlob, WriteStreamsReplaceAppendAndEmpty) {
  Build(1);
  // Each pass uses a fresh dataset, so the cached-stream option of the second pass does not leak
  // into the first.
  for (const bool cached : {false, true}) {
    SCOPED_TRACE(cached ? "cached" : "direct");
    TnxTestDataset* ds = Dataset();
    if (cached) ds->AddDataSetOption(dsoCachedBlobStreams);
    ds->Open();
    ds->Edit();
    Write(ds, u"Pic", {"old content that is long"});
    ds->Post();
    ds->Edit();
    // The first chunk replaces the whole BLOB, the second appends.
    Write(ds, u"Pic", {"abc", "de"});
    EXPECT_TRUE(static_cast<TBlobField*>(ds->FieldByName(u"Pic"))->Modified());
    ds->Post();
    // Refresh re-reads the record from the server, so Bytes checks the stored value and not the
    // edit buffer.
    ds->Refresh();
    EXPECT_EQ(Bytes(ds, u"Pic"), "abcde");
    // A write stream closed without writing leaves the field empty.
    ds->Edit();
    Write(ds, u"Pic", {});
    ds->Post();
    ds->Refresh();
    EXPECT_EQ(Bytes(ds, u"Pic"), "");
    ds->Close();
  }
}

TEST_F(DatasetBlob, AnOpenStreamBlocksScrollAndCancelDetachesIt) {
  // Two rows, so Next has somewhere to move once the stream is gone.
  Build(2);
  TnxTestDataset* ds = Dataset();
  ds->Open();
  StreamPtr reader(ds->CreateBlobStream(ds->FieldByName(u"Pic"), bmRead));
  try {
    ds->Next();
    ADD_FAILURE() << "scroll with an open stream";
  } catch (const EnxDatabaseError& e) {
    EXPECT_NE(e.Message().find(u"All BLOB streams must be freed before executing this operation"), nxString::npos);
  }
  // The read stream is freed before Edit; otherwise the same error would block the state change.
  reader.reset();
  ds->Edit();
  StreamPtr writer(ds->CreateBlobStream(ds->FieldByName(u"Pic"), bmWrite));
  ds->Cancel();
  EXPECT_EQ(ds->BlobStreamsHead(), nullptr);
  // The detached stream writes nothing.
  EXPECT_EQ(writer->Write("x", 1), 0);
  writer.reset();
  // With the detached writer freed, scrolling works again and reaches the second row.
  ds->Next();
  EXPECT_EQ(ds->FieldByName(u"ID")->AsInteger(), 2);
}

TEST_F(DatasetBlob, MemoFieldsRoundTripText) {
  Build(1);
  TnxTestDataset* ds = Dataset();
  ds->Open();
  EXPECT_TRUE(objectAs<TnxMemoField>(ds->FieldByName(u"Memo")));
  EXPECT_TRUE(objectAs<TnxWideMemoField>(ds->FieldByName(u"Wide")));
  ds->Edit();
  ds->FieldByName(u"Wide")->SetAsString(u"abc");
  ds->FieldByName(u"Memo")->SetAsString(u"memo text");
  ds->Post();
  ds->Refresh();
  // The wide memo stores UTF-16: "abc" is 3 characters, so 6 bytes.
  EXPECT_EQ(Bytes(ds, u"Wide").size(), 6u);
  EXPECT_EQ(ds->FieldByName(u"Wide")->AsString(), u"abc");
  EXPECT_EQ(ds->FieldByName(u"Memo")->AsString(), u"memo text");
}

// Browse reads of BLOB values: only when a field asks, each row's value
// once, and again once the row moved or the value changed.
TEST_F(DatasetBlob, BrowseReadsTakeARowsValueOnceAndFollowMovesAndChanges) {
  Build(3);
  TnxTestDataset* writer = Dataset();
  writer->Open();
  for (int id = 1; id <= 3; ++id, writer->Next()) {
    writer->Edit();
    writer->FieldByName(u"Wide")->SetAsString(u"wide " + nxIntToStr(id));
    writer->FieldByName(u"Memo")->SetAsString(u"memo " + nxIntToStr(id));
    writer->Post();
  }
  TnxTestDataset* reader = Dataset();
  reader->SetRecordCalls(true);
  reader->Open();
  TField* wide = reader->FieldByName(u"Wide");
  TField* memo = reader->FieldByName(u"Memo");
  TnxRecordingCursor* calls = reader->Recorder();
  // Counts both kinds of BLOB calls, so a length request counts as much as a read.
  const auto blobCalls = [&] { return calls->CountOf("sbcBlobRead") + calls->CountOf("sbcBlobGetLength"); };

  calls->ClearLog();
  for (reader->First(); !reader->Eof(); reader->Next()) EXPECT_GT(reader->FieldByName(u"ID")->AsInteger(), 0);
  EXPECT_EQ(blobCalls(), 0) << "a walk that asks for no BLOB value reads none";

  reader->First();
  calls->ClearLog();
  EXPECT_EQ(wide->AsString(), u"wide 1");
  EXPECT_EQ(wide->AsString(), u"wide 1");
  // Six reads on this row, including the 12-byte stream of "wide 1" (6 characters, 2 bytes each),
  // cost one server read per field and no length call.
  EXPECT_EQ(Bytes(reader, u"Wide").size(), 12u);
  EXPECT_EQ(memo->AsString(), u"memo 1");
  EXPECT_EQ(memo->AsString(), u"memo 1");
  EXPECT_EQ(wide->AsString(), u"wide 1");
  EXPECT_EQ(calls->CountOf("sbcBlobRead"), 2) << "one read per field of the row";
  EXPECT_EQ(calls->CountOf("sbcBlobGetLength"), 0);

  // Another row and back: each read anew.
  reader->Next();
  EXPECT_EQ(wide->AsString(), u"wide 2");
  reader->Prior();
  EXPECT_EQ(wide->AsString(), u"wide 1");
  // Two earlier reads, plus row 2 and then row 1 again: 4.
  EXPECT_EQ(calls->CountOf("sbcBlobRead"), 4);

  // Changed by another dataset while the reader stays on the row.
  writer->First();
  writer->Edit();
  writer->FieldByName(u"Wide")->SetAsString(u"changed elsewhere");
  writer->Post();
  // The reader has not moved, yet it sees the other dataset's new value.
  EXPECT_EQ(wide->AsString(), u"changed elsewhere");
  EXPECT_EQ(memo->AsString(), u"memo 1");

  // Changed through the reader itself.
  reader->Edit();
  memo->SetAsString(u"changed here");
  reader->Post();
  EXPECT_EQ(memo->AsString(), u"changed here");
  EXPECT_EQ(wide->AsString(), u"changed elsewhere");

  // Deleted by another dataset: empty, as a direct read gives.
  writer->First();
  writer->Delete();
  EXPECT_EQ(wide->AsString(), u"");
}

// Row values read one after another share their memory once let go: a value
// read after a longer one shows none of it, and a stream still open keeps its
// value while the row's other values are read anew.
TEST_F(DatasetBlob, RowValuesReadOneAfterAnotherKeepTheirOwnBytes) {
  Build(6);
  TnxTestDataset* writer = Dataset();
  writer->Open();
  // Each row's wide text is 10 characters shorter than the one before (60 'b' for row 1 down to 10
  // 'g' for row 6), so bytes left over from a longer value would show.
  const auto wideOf = [](int aId) { return nxString(static_cast<std::size_t>(70 - 10 * aId), u'a' + aId); };
  const auto memoOf = [](int aId) { return u"memo " + nxIntToStr(aId) + nxString(static_cast<std::size_t>(60 - 9 * aId), u'm'); };
  for (int id = 1; id <= 6; ++id, writer->Next()) {
    writer->Edit();
    writer->FieldByName(u"Wide")->SetAsString(wideOf(id));
    // Row 4 keeps a null memo, which reads as an empty string.
    if (id != 4) writer->FieldByName(u"Memo")->SetAsString(memoOf(id));
    writer->Post();
  }
  TnxTestDataset* reader = Dataset();
  reader->Open();
  TField* wide = reader->FieldByName(u"Wide");
  TField* memo = reader->FieldByName(u"Memo");
  for (int pass = 0; pass < 2; ++pass) {
    int id = 1;
    for (reader->First(); !reader->Eof(); reader->Next(), ++id) {
      SCOPED_TRACE(id);
      EXPECT_EQ(wide->AsString(), wideOf(id));
      EXPECT_EQ(memo->AsString(), id == 4 ? nxString() : memoOf(id));
      EXPECT_EQ(wide->AsString(), wideOf(id));
    }
    // The forward loop leaves `id` at 7; decrementing before use gives 6 down to 1.
    for (reader->Last(); !reader->Bof(); reader->Prior()) {
      --id;
      SCOPED_TRACE(id);
      EXPECT_EQ(memo->AsString(), id == 4 ? nxString() : memoOf(id));
      EXPECT_EQ(wide->AsString(), wideOf(id));
    }
  }
  // Another dataset's change makes the row's kept values stale while a
  // stream still reads one of them.
  reader->First();
  EXPECT_EQ(memo->AsString(), memoOf(1));
  // The held stream reads the first 4 bytes of row 1's Wide, then stays open while the memo is
  // read again and another dataset posts.
  StreamPtr held(reader->CreateBlobStream(wide, bmRead));
  std::string start(4, '\0');
  held->ReadBuffer(start.data(), 4);
  writer->Last();
  writer->Edit();
  writer->FieldByName(u"Memo")->SetAsString(u"last");
  writer->Post();
  EXPECT_EQ(memo->AsString(), memoOf(1));
  EXPECT_EQ(memo->AsString(), memoOf(1));
  std::string rest(static_cast<std::size_t>(held->Size() - 4), '\0');
  held->ReadBuffer(rest.data(), static_cast<std::int32_t>(rest.size()));
  held.reset();
  EXPECT_EQ(start + rest, Bytes(reader, u"Wide"));
  // 60 UTF-16 characters: 120 bytes.
  EXPECT_EQ((start + rest).size(), wideOf(1).size() * 2);
}

// A walk that reads every cell of every row, as a grid or a list does, asks
// the cursor for each row once, its bookmark once and each memo once, and
// for nothing else.
TEST_F(DatasetBlob, AWalkReadingEveryCellAsksTheCursorOncePerRowAndValue) {
  Build(5);
  TnxTestDataset* writer = Dataset();
  writer->Open();
  for (int id = 1; id <= 5; ++id, writer->Next()) {
    writer->Edit();
    writer->FieldByName(u"Wide")->SetAsString(u"wide " + nxIntToStr(id));
    // Row 3's memo stays null, and the IsNull check below skips it.
    if (id != 3) writer->FieldByName(u"Memo")->SetAsString(u"memo " + nxIntToStr(id));
    writer->Post();
  }
  TnxTestDataset* reader = Dataset();
  reader->SetRecordCalls(true);
  reader->Open();
  TnxRecordingCursor* calls = reader->Recorder();
  calls->ClearLog();
  int rows = 0;
  for (reader->First(); !reader->Eof(); reader->Next(), ++rows) {
    for (int i = 0; i < reader->FieldCount(); ++i) {
      TField* f = reader->Fields()[i];
      if (!f->IsNull()) (void)f->AsString();
    }
    EXPECT_NE(reader->RecID().ridRefNr, 0u);
  }
  ASSERT_EQ(rows, 5);
  std::map<std::string, int> counts;
  for (const std::string& call : calls->Log())
    if (call[0] != '+' && call[0] != '-') ++counts[call.substr(0, call.find_first_of(" ("))];  // not hints
  const std::map<std::string, int> expected{
      {"SetToBegin", 1}, {"RecordGetNext", rows + 1}, {"GetBookmark", rows}, {"sbcBlobRead", rows + rows - 1}};
  EXPECT_EQ(counts, expected);
}

TEST_F(DatasetBlob, AddFileBlobNeedsEditState) {
  Build(1);
  TnxTestDataset* ds = Dataset();
  ds->Open();
  try {
    ds->AddFileBlob(ds->FieldByName(u"Pic"), u"/data/some.bin");
    ADD_FAILURE() << "browse state accepted";
  } catch (const EnxDatabaseError& e) {
    EXPECT_NE(e.Message().find(u"DataSet not in editing mode"), nxString::npos);
  }
}

TEST_F(DatasetBlob, MarkingFollowsTheTableBlobFields) {
  Build(1, false);
  TnxTestDataset* plain = Dataset();
  plain->SetRecordCalls(true);
  plain->Open();
  plain->Recorder()->ClearLog();
  plain->MarkAllBlobs();
  // A table without BLOB fields leaves the mark set empty.
  EXPECT_TRUE(plain->MarkedBlobsByBlobIdx().empty());
  // The cursor is left untouched.
  EXPECT_TRUE(plain->Recorder()->Log().empty());
  // A non-BLOB field is never reported as marked.
  EXPECT_FALSE(plain->BlobMarked(plain->FieldByName(u"ID")));
}

TEST_F(DatasetBlob, MarksPersistAcrossCloseAndTakeEffectAtOpen) {
  Build(1);
  TnxTestDataset* ds = Dataset();
  ds->Open();
  ds->SetBlobMarked(ds->FieldByName(u"Pic"), true);
  ds->Close();
  // A closed dataset holds no mark bits, yet Open restores the mark set on Pic.
  EXPECT_TRUE(ds->MarkedBlobsByBlobIdx().empty());
  ds->Open();
  EXPECT_TRUE(ds->BlobMarked(ds->FieldByName(u"Pic")));
  EXPECT_FALSE(ds->BlobMarked(ds->FieldByName(u"Memo")));
  // The cursor holds the same mark set as the dataset.
  EXPECT_EQ(ds->AbstractCursor()->MarkedBlobs(), ds->MarkedBlobsByBlobIdx());
  EXPECT_FALSE(ds->MarkedBlobsByBlobIdx().empty());
  ds->ClearMarkedBlobs();
  EXPECT_FALSE(ds->BlobMarked(ds->FieldByName(u"Pic")));
}

TEST_F(DatasetBlob, ReadBlobIntoStreamCopiesLargeBlobsInChunks) {
  Build(1);
  TnxTestDataset* ds = Dataset();
  ds->Open();
  // 3 MiB plus 17 bytes; the pattern depends on both i and i / 4096, so a chunk copied to the
  // wrong place would differ.
  std::string big(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
  ds->Edit();
  Write(ds, u"Pic", {big});
  ds->Post();
  for (const bool snapshot : {false, true}) {
    SCOPED_TRACE(snapshot ? "snapshot" : "plain");
    StreamPtr copy(ds->ReadBlobAsStream(ds->FieldByName(u"Pic"), snapshot));
    // The result is treated as a memory stream so that its bytes can be compared directly.
    auto* mem = static_cast<TnxMemoryStream*>(copy.get());
    ASSERT_EQ(mem->Size(), static_cast<std::int64_t>(big.size()));
    EXPECT_EQ(std::memcmp(mem->Memory(), big.data(), big.size()), 0);
  }
}

TEST_F(DatasetBlob, ReadsFollowChangesByAnotherCursorAfterTheFetch) {
  Build(1);
  TnxTestDataset* writer = Dataset();
  writer->Open();
  writer->Edit();
  Write(writer, u"Pic", {"first version"});
  writer->Post();
  TnxTestDataset* reader = Dataset();
  reader->Open();
  ASSERT_EQ(Bytes(reader, u"Pic"), "first version");
  // Replaced after the reader fetched its record: the reader sees the new bytes.
  writer->Edit();
  Write(writer, u"Pic", {"second"});
  writer->Post();
  // The reader has not refreshed, yet Bytes returns the writer's replacement.
  EXPECT_EQ(Bytes(reader, u"Pic"), "second");
  // Deleted meanwhile: an empty BLOB and no error.
  writer->Delete();
  EXPECT_EQ(Bytes(reader, u"Pic"), "");
}

// The code an operation raised as EnxDatabaseError; -1 when it did not raise.
template <class F>
std::int64_t RaisedCode(F&& aOperation) {
  // Only EnxDatabaseError is caught; any other exception leaves this function.
  try {
    aOperation();
  } catch (const EnxDatabaseError& e) {
    return e.ErrorCode();
  }
  return -1;
}

// Raw access to the dataset's block-read and batch-append state.
class BulkProbe : public TnxTestDataset {
 public:
  using TnxTestDataset::TnxTestDataset;
  using TnxDataset::dsBatchAppend;
  using TnxDataset::dsBatchAppendBlobs;
  using TnxDataset::dsBlockReadAccess;
  using TnxDataset::dsBlockReadEntry;
  using TnxDataset::dsMemoBlobStreamClass;
};

TEST_F(DatasetBlob, MemoAndStringFieldsConvertThroughTheirStorageCodePage) {
  // Field indices: ID 0, Memo932 1, Name1252 2; each field overrides its storage code page.
  BuildWith(1, [](TnxServerDataDict& aDict) {
    TnxFieldsDescriptor* f = aDict.FieldsDescriptor();
    f->AddField(u"Memo932", u"", nxtBlobMemo, 0, 0, false)->AddLocaleDescriptor()->SetOverrideStorageCodepage(932);
    f->AddField(u"Name1252", u"", nxtNullString, 20, 0, false)
        ->AddLocaleDescriptor()
        ->SetOverrideStorageCodepage(1252);
    objectAs<TnxHeapBlobDescriptor>(aDict.AddBlobDescriptor())->AddHeapDescriptor()->AddBlockHeapDescriptor();
  });
  const UnicodeString japanese = u"\u65E5\u672C\u8A9E\u306E\u30E1\u30E2";
  const UnicodeString latin = u"Gr\u00FC\u00DFe caf\u00E9";
  // Each text survives only through its field's own code page: the client
  // code page of each run cannot hold it.
  struct Case {
    std::uint16_t clientCodePage;
    UnicodeString memo;
    UnicodeString name;
  };
  // Both runs use the same texts; only the client code page changes.
  for (const Case& c : {Case{1252, japanese, latin}, Case{932, japanese, latin}}) {
    SCOPED_TRACE(c.clientCodePage);
    setAnsiCodePage(c.clientCodePage);
    TnxTestDataset* ds = Dataset();
    ds->Open();
    auto* memo = objectAs<TnxMemoField>(ds->FieldByName(u"Memo932"));
    auto* name = objectAs<TnxStringField>(ds->FieldByName(u"Name1252"));
    ASSERT_TRUE(memo && name);
    EXPECT_EQ(memo->CodePage(), 932);
    EXPECT_EQ(name->CodePage(), 1252);
    ds->Edit();
    memo->SetAsString(c.memo);
    name->SetAsString(c.name);
    ds->Post();
    ds->Refresh();
    EXPECT_EQ(memo->AsString(), c.memo);
    EXPECT_EQ(name->AsString(), c.name);
    EXPECT_EQ(name->AsVariant().toString(), c.name);
    // The engine keeps the bytes of the storage code pages.
    EXPECT_EQ(Bytes(ds, u"Memo932"), encodeText(c.memo, 932));
    // Reads the raw record through the cursor, then field 2 (Name1252) into a buffer of its 20
    // bytes plus a terminating zero.
    std::vector<std::uint8_t> record(static_cast<std::size_t>(ds->RecordLength()));
    ASSERT_EQ(ds->AbstractCursor()->RecordGet(nxltNoLock, record.data()), 0u);
    char stored[21] = {};
    bool isNull = true;
    ds->FieldsDescriptor()->GetRecordField(2, record.data(), isNull, stored);
    EXPECT_EQ(std::string(stored), encodeText(c.name, 1252));
    // An empty value clears both.
    ds->Edit();
    memo->SetAsString(u"");
    // Clear empties the string field, while the memo is emptied by setting an empty string; both
    // then read as null.
    name->Clear();
    ds->Post();
    EXPECT_TRUE(memo->IsNull());
    EXPECT_TRUE(name->AsVariant().isNull());
    ds->Close();
  }
}

TEST_F(DatasetBlob, StringFieldsCutLongTextAtAWholeCharacter) {
  BuildWith(1, [](TnxServerDataDict& aDict) {
    // The field holds 5 bytes in code page 932.
    aDict.FieldsDescriptor()
        ->AddField(u"Name932", u"", nxtNullString, 5, 0, false)
        ->AddLocaleDescriptor()
        ->SetOverrideStorageCodepage(932);
  });
  setAnsiCodePage(1252);
  TnxTestDataset* ds = Dataset();
  ds->Open();
  TField* name = ds->FieldByName(u"Name932");
  ds->Edit();
  // Two bytes a character: the third would need bytes 5 and 6.
  name->SetAsString(u"\u65E5\u672C\u8A9E");
  ds->Post();
  // The third character would need 6 bytes in total, so it is dropped instead of being stored
  // half.
  EXPECT_EQ(name->AsString(), u"\u65E5\u672C");
}

TEST_F(DatasetBlob, MemoStreamPresentsTextInTheAnsiCodePage) {
  BuildWith(1, [](TnxServerDataDict& aDict) {
    AddBlobFields(aDict);
    aDict.FieldsDescriptor()
        ->AddField(u"Memo932", u"", nxtBlobMemo, 0, 0, false)
        ->AddLocaleDescriptor()
        ->SetOverrideStorageCodepage(932);
  });
  struct Case {
    const char16_t* field;
    std::uint16_t ansi;
    std::uint16_t stored;  // 0: UTF-16
  };
  // Wide is stored as UTF-16 and read as code page 932; Memo932 is stored in 932 and read as
  // 65001, so each case converts between two different encodings.
  for (const Case& c : {Case{u"Wide", 932, 0}, Case{u"Memo932", 65001, 932}}) {
    SCOPED_TRACE(toUtf8(c.field));
    setAnsiCodePage(c.ansi);
    auto* ds = Dataset<BulkProbe>();
    ds->Open();
    auto* field = static_cast<TBlobField*>(ds->FieldByName(c.field));
    const UnicodeString first = u"\u65E5\u672C\u8A9E abc";
    const UnicodeString second = u"\u30C6\u30B9\u30C8";
    ds->Edit();
    field->SetAsString(first);
    ds->Post();
    {
      auto* inner = static_cast<TnxBaseBlobStream*>(ds->CreateBlobStream(field, bmRead));
      // The dataset's memo stream class wraps the plain BLOB stream and hands out text encoded in
      // the current ANSI code page.
      StreamPtr text(nxCreateBlobStream(ds->dsMemoBlobStreamClass(), field, inner, bmRead));
      const std::string expected = encodeText(first, c.ansi);
      ASSERT_EQ(text->Size(), static_cast<std::int64_t>(expected.size()));
      std::string got(expected.size(), '\0');
      text->ReadBuffer(got.data(), static_cast<std::int32_t>(got.size()));
      EXPECT_EQ(got, expected);
      // A text stream opened for reading accepts no write: Write returns 0, and Truncate raises
      // the code that RaisedCode returns.
      EXPECT_EQ(text->Write("x", 1), 0);
      EXPECT_EQ(RaisedCode([&] { static_cast<TnxBaseBlobStream*>(text.get())->Truncate(); }), 10502);
    }
    ds->Edit();
    {
      auto* inner = static_cast<TnxBaseBlobStream*>(ds->CreateBlobStream(field, bmWrite));
      StreamPtr text(nxCreateBlobStream(ds->dsMemoBlobStreamClass(), field, inner, bmWrite));
      const std::string bytes = encodeText(second, c.ansi);
      // Bytes written in the ANSI code page are converted back to the field's storage encoding
      // when stored.
      text->WriteBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    }
    ds->Post();
    ds->Refresh();
    EXPECT_EQ(field->AsString(), second);
    const std::string raw = Bytes(ds, c.field);
    const std::string expected = c.stored == 0
                                     ? std::string(reinterpret_cast<const char*>(second.data()), second.size() * 2)
                                     : encodeText(second, c.stored);
    EXPECT_EQ(raw, expected);
    ds->Close();
  }
  // A memo without storage code page passes its bytes through unchanged.
  setAnsiCodePage(932);
  auto* ds = Dataset<BulkProbe>();
  ds->Open();
  auto* memo = static_cast<TBlobField*>(ds->FieldByName(u"Memo"));
  const std::string bytes = "\x82\xA0 raw";
  ds->Edit();
  {
    auto* inner = static_cast<TnxBaseBlobStream*>(ds->CreateBlobStream(memo, bmWrite));
    // The base memo stream class is used here, and the field has no code page to convert from.
    StreamPtr text(nxCreateBlobStream(TnxMemoBlobStream::staticClassInfo(), memo, inner, bmWrite));
    text->WriteBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  }
  ds->Post();
  EXPECT_EQ(Bytes(ds, u"Memo"), bytes);
}

TEST_F(DatasetBlob, BlockModeStreamReadsTheBatchInPlace) {
  Build(2);
  auto* ds = Dataset<BulkProbe>();
  ds->Open();
  ds->Edit();
  Write(ds, u"Pic", {"first record's picture"});
  ds->Post();
  // A non-zero block read size puts the dataset in dsBlockRead, which the next assertion checks,
  // and gives it a batch access object.
  ds->SetBlockReadSize(1 << 20);
  ASSERT_EQ(ds->State(), dsBlockRead);
  TnxBatchStreamAccess* access = ds->dsBlockReadAccess;
  ASSERT_TRUE(access);
  TField* pic = ds->FieldByName(u"Pic");
  {
    StreamPtr s(ds->CreateBlobStream(pic, bmRead));
    auto* block = objectAs<TnxBlockModeBlobStream>(s.get());
    ASSERT_TRUE(block);
    // "first record's picture" is 22 bytes; after seeking to position 6 the read returns the 16
    // bytes "record's picture".
    EXPECT_EQ(s->Seek(0, soEnd), 22);
    s->SetPosition(6);
    char part[64] = {};
    EXPECT_EQ(s->Read(part, sizeof part), 16);
    EXPECT_EQ(std::string(part), "record's picture");
    EXPECT_EQ(s->Read(part, sizeof part), 0);
    EXPECT_EQ(s->Write("x", 1), 0);
    EXPECT_EQ(RaisedCode([&] { block->Truncate(); }), 10502);
    // A position before the start reads nothing.
    s->Seek(-30, soEnd);
    EXPECT_EQ(s->Read(part, sizeof part), 0);
  }
  // A null BLOB of the batch reads as empty; writing is refused.
  {
    StreamPtr s(ds->CreateBlobStream(ds->FieldByName(u"Memo"), bmRead));
    EXPECT_EQ(s->Size(), 0);
  }
  // The refused write stream leaves nothing in the dataset's list of streams.
  EXPECT_EQ(RaisedCode([&] { TObject::free(ds->CreateBlobStream(pic, bmWrite)); }), 10502);
  EXPECT_EQ(ds->BlobStreamsHead(), nullptr);
  {
    StreamPtr copy(ds->ReadBlobAsStream(pic));
    EXPECT_EQ(copy->Size(), 22);
  }
  // A BLOB block said to lie past the batch's end is refused.
  {
    // Field 2 is Pic; its 8 bytes in the batch record are replaced with an offset 2 bytes before
    // the batch's end, then restored so later reads see the real value.
    const std::int32_t offset = ds->FieldsDescriptor()->Fields(2)->fdOffset;
    std::int64_t saved = 0;
    std::memcpy(&saved, ds->dsBlockReadEntry.bseRecord + offset, 8);
    const std::int64_t outside = access->Size() - 2;
    std::memcpy(ds->dsBlockReadEntry.bseRecord + offset, &outside, 8);
    EXPECT_EQ(RaisedCode([&] { TObject::free(ds->CreateBlobStream(pic, bmRead)); }), 15520);
    // The Ex form returns the same code that CreateBlobStream raises.
    EXPECT_EQ(ds->ReadBlobIntoStreamEx(pic, std::make_unique<TnxMemoryStream>().get()), 15520u);
    std::memcpy(ds->dsBlockReadEntry.bseRecord + offset, &saved, 8);
  }
  // Block mode is left before the options change, and entered again after.
  ds->SetBlockReadSize(0);
  // Without the field's data in the batch the stream reads through the cursor.
  ds->SetBlockReadOptions({gboBlobs, gboBlobsOnlyMarked});
  ds->SetBlockReadSize(1 << 20);
  ASSERT_TRUE(ds->dsBlockReadAccess);
  {
    StreamPtr s(ds->CreateBlobStream(pic, bmRead));
    EXPECT_TRUE(objectAs<TnxBlobStream>(s.get()));
    EXPECT_EQ(s->Size(), 22);
  }
  ds->SetBlockReadSize(0);
}

TEST_F(DatasetBlob, BatchAppendStreamKeepsTheValueOfTheAppendedRecord) {
  Build(1);
  auto* ds = Dataset<BulkProbe>();
  ds->Open();
  TField* pic = ds->FieldByName(u"Pic");
  // A non-zero dsBatchAppend makes write streams in insert state buffer the value in memory.
  ds->dsBatchAppend = 1;
  ds->Insert();
  {
    StreamPtr s(ds->CreateBlobStream(pic, bmWrite));
    ASSERT_TRUE(objectAs<TnxBatchAppendBlobStream>(s.get()));
    s->WriteBuffer("appended value", 14);
  }
  // There is one slot per record field, and slot 2 holds Pic's value.
  ASSERT_EQ(ds->dsBatchAppendBlobs.size(), static_cast<std::size_t>(ds->FieldsDescriptor()->FieldCount()));
  TnxMemoryStream* value = ds->dsBatchAppendBlobs[2];
  ASSERT_TRUE(value);
  EXPECT_EQ(value->Size(), 14);
  // After the write stream closes, the buffer's position is back at 0.
  EXPECT_EQ(value->Position(), 0);
  {
    StreamPtr s(ds->CreateBlobStream(pic, bmReadWrite));
    s->SetPosition(8);
    // Truncating at position 8 keeps "appended", the first 8 of the 14 bytes.
    static_cast<TnxBaseBlobStream*>(s.get())->Truncate();
  }
  EXPECT_EQ(std::string(static_cast<const char*>(value->Memory()), static_cast<std::size_t>(value->Size())),
            "appended");
  {
    StreamPtr s(ds->CreateBlobStream(pic, bmRead));
    EXPECT_EQ(s->Write("x", 1), 0);
    EXPECT_EQ(s->Size(), 8);
  }
  {
    // A new write stream starts the value afresh.
    StreamPtr s(ds->CreateBlobStream(pic, bmWrite));
    EXPECT_EQ(s->Size(), 0);
  }
  // Leaving insert state frees the values and detaches a stream left open.
  StreamPtr open(ds->CreateBlobStream(pic, bmRead));
  // Cancel empties the slots, and the stream left open then reports size 0.
  ds->Cancel();
  EXPECT_TRUE(ds->dsBatchAppendBlobs.empty());
  EXPECT_EQ(open->Size(), 0);
  open.reset();
  // dsBatchAppend is reset before the plain insert below.
  ds->dsBatchAppend = 0;
  // Outside a batch the insert state writes through the cursor again.
  ds->Insert();
  StreamPtr s(ds->CreateBlobStream(pic, bmWrite));
  EXPECT_TRUE(objectAs<TnxBlobStream>(s.get()));
  s.reset();
  ds->Cancel();
}

TEST_F(DatasetBlob, KeyFieldShowsTheKeyOfTheCurrentRecord) {
  // No rows; the added index keys on Code (field 1) and then ID (field 0).
  BuildWith(0, [](TnxServerDataDict& aDict) {
    aDict.FieldsDescriptor()->AddField(u"Code", u"", nxtInt32, 0, 0, false);
    TnxIndexDescriptor* index = aDict.EnsureIndicesDescriptor()->AddIndex(u"ByCodeID", 0, idNone, u"");
    objectAs<TnxCompKeyDescriptor>(index->KeyDescriptor())->Add(1);
    objectAs<TnxCompKeyDescriptor>(index->KeyDescriptor())->Add(0);
  });
  struct Case {
    const char16_t* index;
    const char16_t* key;
  };
  // The first pass finds the table empty and appends ID 7 with Code 42; the second pass finds that
  // row, so its Append branch is skipped.
  for (const Case& c : {Case{u"ByCodeID", u"42, 7"}, Case{u"ByID", u"7"}}) {
    SCOPED_TRACE(toUtf8(c.index));
    TnxTestDataset* ds = Dataset();
    ds->SetIndexName(c.index);
    ds->AddDataSetOption(dsoAddKeyAsVariantField);
    // The option adds a calculated field "_Key" that shows the current record's key as text.
    ds->Open();
    auto* key = objectAs<TnxKeyAsVariantField>(ds->FindField(u"_Key"));
    ASSERT_TRUE(key);
    EXPECT_EQ(key->FieldKind(), fkCalculated);
    if (ds->IsEmpty()) {
      EXPECT_EQ(key->AsString(), u"");
      ds->Append();
      ds->FieldByName(u"ID")->SetAsInteger(7);
      ds->FieldByName(u"Code")->SetAsInteger(42);
      ds->Post();
    }
    ds->First();
    EXPECT_EQ(key->AsString(), c.key);
    // Setting the key field has no effect; it still shows the record's key.
    key->SetAsString(u"1, 2");
    EXPECT_EQ(key->AsString(), c.key);
    ds->Close();
    // The added field goes away when the dataset closes.
    EXPECT_EQ(ds->FindField(u"_Key"), nullptr);
  }
}

TEST_F(DatasetBlob, AddFileBlobInEditStateStoresTheFileBytes) {
  Build(1);
  const std::string content = "bytes of a file\n\x01\x02";
  // Writes the file through the platform file system, with a newline and control bytes in its
  // content.
  platform::FileSystem& fs = platform::currentFileSystem();
  platform::FileId file = 0;
  platform::FileOpenOptions options;
  options.create = true;
  ASSERT_EQ(fs.open("/data/some.bin", options, file), 0);
  std::size_t done = 0;
  ASSERT_EQ(fs.writeAt(file, content.data(), content.size(), 0, done), 0);
  ASSERT_EQ(fs.close(file), 0);
  TnxTestDataset* ds = Dataset();
  ds->Open();
  TField* pic = ds->FieldByName(u"Pic");
  ds->Edit();
  Write(ds, u"Pic", {"earlier content"});
  // The file's bytes replace what this edit wrote earlier.
  ds->AddFileBlob(pic, u"/data/some.bin");
  EXPECT_TRUE(static_cast<TBlobField*>(pic)->Modified());
  ds->Post();
  ds->Refresh();
  EXPECT_EQ(Bytes(ds, u"Pic"), content);
  // Results of the Ex form are returned, not raised.
  ds->Edit();
  // "ID" is not a BLOB field, and the Ex form returns the code instead of raising.
  EXPECT_EQ(ds->AddFileBlobEx(ds->FieldByName(u"ID"), u"/data/some.bin"), 10753u);
  ds->Cancel();
}

TEST_F(DatasetBlob, CachedStreamLoadsOnceAndWritesBackWithOneReplace) {
  Build(1);
  TnxTestDataset* ds = Dataset();
  ds->AddDataSetOption(dsoCachedBlobStreams);
  ds->SetRecordCalls(true);
  ds->Open();
  ds->Edit();
  // 100000 bytes of 'a' to cache.
  Write(ds, u"Pic", {std::string(100000, 'a')});
  ds->Post();
  ds->Edit();
  TnxRecordingCursor* calls = ds->Recorder();
  calls->ClearLog();
  {
    StreamPtr s(ds->CreateBlobStream(ds->FieldByName(u"Pic"), bmReadWrite));
    char buffer[1000];
    EXPECT_EQ(s->Size(), 100000);
    EXPECT_EQ(s->Read(buffer, sizeof buffer), 1000);
    // Writing 14 bytes at 10 before the end grows the value by 4, to 100004 bytes.
    s->Seek(-10, soEnd);
    s->WriteBuffer("0123456789tail", 14);
    s->SetPosition(0);
    EXPECT_EQ(s->Read(buffer, 1), 1);
    // The first access loads the whole value with one read; later reads, seeks and writes stay in
    // memory until the stream is freed.
    EXPECT_EQ(calls->CountOf("sbcBlobRead"), 1);
    EXPECT_EQ(calls->CountOf("BlobReplace"), 0);
  }
  EXPECT_EQ(calls->CountOf("sbcBlobRead"), 1);
  EXPECT_EQ(calls->CountOf("sbcBlobGetLength"), 0);
  // Freeing the stream writes everything back as one replace, with no partial write or truncate.
  EXPECT_EQ(calls->CountOf("BlobReplace"), 1);
  EXPECT_EQ(calls->CountOf("BlobWrite") + calls->CountOf("BlobTruncate"), 0);
  ds->Post();
  ds->Refresh();
  const std::string got = Bytes(ds, u"Pic");
  EXPECT_EQ(got.size(), 100004u);
  EXPECT_EQ(got.substr(got.size() - 14), "0123456789tail");
}

// Counts the capacity changes seen by writes after the first 512 KB chunk,
// within a write or between two.
class GrowthCountingStream : public TnxMemoryStream {
 public:
  // Counts a capacity change only once the position is at or past 512 KB, checking both before and
  // after the base write, so growth between two writes counts as well as growth inside one.
  std::int32_t Write(const void* aBuffer, std::int32_t aCount) override {
    const bool later = Position() >= 524288;
    if (later && Capacity() != seen) ++laterGrowths;
    seen = Capacity();
    const std::int32_t n = TnxMemoryStream::Write(aBuffer, aCount);
    if (later && Capacity() != seen) ++laterGrowths;
    seen = Capacity();
    return n;
  }
  int laterGrowths = 0;
  std::int32_t seen = 0;
};

TEST_F(DatasetBlob, ReadBlobIntoStreamGrowsAMemoryDestinationOnceAndEndsItsSnapshot) {
  Build(1);
  TnxTestDataset* ds = Dataset();
  ds->Open();
  // Past and exactly at a chunk boundary.
  for (const std::size_t size : {std::size_t{3 * 1024 * 1024 + 17}, std::size_t{3 * 1024 * 1024}}) {
    SCOPED_TRACE(size);
    std::string big(size, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 13 + i / 65536);
    ds->Edit();
    Write(ds, u"Pic", {big});
    ds->Post();
    auto* dest = create<GrowthCountingStream>();
    std::unique_ptr<TnxMemoryStream, FreeStream> owner(dest);
    // The destination already holds 4 bytes, so the BLOB must be appended after them.
    dest->WriteBuffer("head", 4);
    EXPECT_EQ(ds->ReadBlobIntoStreamEx(ds->FieldByName(u"Pic"), dest, true), 0u);
    ASSERT_EQ(dest->Size(), static_cast<std::int64_t>(size + 4));
    EXPECT_EQ(std::memcmp(static_cast<const char*>(dest->Memory()) + 4, big.data(), size), 0);
    // A single growth past the first chunk means the destination was sized once, not grown piece
    // by piece.
    EXPECT_EQ(dest->laterGrowths, 1);
    // The snapshot transaction is over.
    std::int32_t level = 0;
    // The code expected is the one this test reads as no open transaction.
    EXPECT_EQ(db->AbstractDatabase()->TransactionGetLevel(level), 10257u);
  }
}

// The length is read, then the content fails: the read answers the content's
// code, the snapshot transaction it started is over, and the next read of the
// same BLOB is whole.
TEST_F(DatasetBlob, AReadThatFailsAfterItsLengthEndsTheSnapshotWithTheReadsCode) {
  Build(1);
  TnxTestDataset* ds = Dataset();
  ds->SetRecordCalls(true);
  ds->Open();
  // 2 MiB plus 5 bytes.
  const std::string big(2 * 1024 * 1024 + 5, 'q');
  ds->Edit();
  Write(ds, u"Pic", {big});
  ds->Post();
  for (const TnxResult failure : {nxErrReadFailure, nxErrKeyOrRecDeleted}) {
    SCOPED_TRACE(failure);
    TnxRecordingCursor* calls = ds->Recorder();
    calls->ClearLog();
    // sbcBlobRead fails with this case's code; the test expects the later read of the same BLOB to
    // succeed.
    calls->Inject("sbcBlobRead", failure);
    std::unique_ptr<TnxMemoryStream, FreeStream> dest(create<TnxMemoryStream>());
    EXPECT_EQ(ds->ReadBlobIntoStreamEx(ds->FieldByName(u"Pic"), dest.get(), true), static_cast<TnxResult>(failure));
    const std::vector<std::string> log = calls->Log();
    const auto length = std::find(log.begin(), log.end(), "sbcBlobGetLength");
    ASSERT_NE(length, log.end());
    // The read must come after the length request in the log.
    EXPECT_NE(std::find(length, log.end(), "sbcBlobRead"), log.end());
    std::int32_t level = 0;
    EXPECT_EQ(db->AbstractDatabase()->TransactionGetLevel(level), 10257u);
    dest->Clear();
    // Reads the same BLOB again, expecting it whole, and expecting the transaction level to come
    // back the same way after it too.
    ASSERT_EQ(ds->ReadBlobIntoStreamEx(ds->FieldByName(u"Pic"), dest.get(), true), 0u);
    ASSERT_EQ(dest->Size(), static_cast<std::int64_t>(big.size()));
    EXPECT_EQ(std::memcmp(dest->Memory(), big.data(), big.size()), 0);
    EXPECT_EQ(db->AbstractDatabase()->TransactionGetLevel(level), 10257u);
  }
}

TEST_F(DatasetBlob, RetryRuleFollowsTheBlobTheRecordHoldsNow) {
  Build(4);
  TnxTestDataset* writer = Dataset();
  writer->Open();
  TnxTestDataset* reader = Dataset();
  reader->SetRecordCalls(true);
  reader->Open();
  TField* pic = reader->FieldByName(u"Pic");
  enum Change { kNone, kStale, kDeleted };
  // The failure the first read meets, how the reader's record went out of
  // date, and what the read then gives (or the code it raises).
  struct Case {
    TnxResult injected;
    Change change;
    const char* expected;
    std::int64_t raised;
    int recordGets;
  };
  const Case cases[] = {
      {15493, kStale, "old 0", -1, 1},   // segment deleted: the record names another BLOB now
      {8961, kStale, "old 1", -1, 1},    // a corruption code
      {13058, kNone, nullptr, 13058, 1},  // the record names the same BLOB: the first failure stands
      {8708, kNone, "", -1, 0},           // not a retry code: nothing read, no error
      {15409, kDeleted, "", -1, 1},       // the record was deleted meanwhile: empty
  };
  int at = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(at);
    writer->First();
    writer->MoveBy(at);
    writer->Edit();
    Write(writer, u"Pic", {"old " + std::to_string(at)});
    writer->Post();
    reader->First();
    reader->MoveBy(at);
    // kStale puts a different BLOB number in the reader's buffer, so its record no longer matches
    // the stored one; kDeleted removes the row through the writer.
    if (c.change == kStale)
      reader->dsSetBlobNr(reader->ActiveBuffer(), pic, TnxBlobNr{0x7654321});
    else if (c.change == kDeleted)
      writer->Delete();
    TnxRecordingCursor* calls = reader->Recorder();
    calls->ClearLog();
    calls->Inject("sbcBlobRead", c.injected);
    std::string got(64, '\0');
    std::int32_t n = 0;
    const std::int64_t raised = RaisedCode([&] {
      StreamPtr s(reader->CreateBlobStream(pic, bmRead));
      // Stream creation and the first read both run inside RaisedCode, so a failure in either one
      // is caught.
      n = s->Read(got.data(), static_cast<std::int32_t>(got.size()));
    });
    EXPECT_EQ(raised, c.raised);
    if (c.expected) {
      EXPECT_EQ(got.substr(0, static_cast<std::size_t>(n)), c.expected);
    }
    // A retry reads the record once with RecordGet; the case whose code is not a retry code reads
    // none.
    EXPECT_EQ(calls->CountOf("RecordGet"), c.recordGets);
    ++at;
  }
}

TEST_F(DatasetBlob, MarksSetBeforeOpenTakeEffectAtOpen) {
  Build(1);
  TnxTestDataset* ds = Dataset();
  ds->SetRecordCalls(true);
  // Persistent fields; the mark of "Pic" arrives while the field loads.
  auto* pic = static_cast<TnxBlobField*>(createField(TnxBlobField::staticClassInfo(), ds));
  pic->SetFieldName(u"Pic");
  pic->SetDataSet(ds);
  auto* memo = static_cast<TnxMemoField*>(createField(TnxMemoField::staticClassInfo(), ds));
  memo->SetFieldName(u"Memo");
  memo->SetDataSet(ds);
  pic->BeginLoading();
  pic->SetMarked(true);
  // While the field is loading, its mark is not applied to the dataset.
  EXPECT_FALSE(ds->BlobMarked(pic));
  pic->EndLoading();
  // EndLoading applies the mark; Memo stays unmarked.
  EXPECT_TRUE(pic->Marked());
  EXPECT_FALSE(memo->Marked());
  ds->Open();
  EXPECT_TRUE(pic->Marked());
  EXPECT_FALSE(memo->Marked());
  // Bit of BLOB index 1 ("Memo" is 0, "Pic" 1, "Wide" 2).
  ASSERT_EQ(ds->MarkedBlobsByBlobIdx().size(), 1u);
  // A single word whose value 2 is bit 1.
  EXPECT_EQ(ds->MarkedBlobsByBlobIdx()[0], 2u);
  EXPECT_EQ(ds->Recorder()->Inner()->MarkedBlobs(), ds->MarkedBlobsByBlobIdx());
  // Open hands the marks to the cursor in one call.
  EXPECT_EQ(ds->Recorder()->CountOf("BlobsSetMarked"), 1);
}

TEST_F(DatasetBlob, SnapshotReadsSeeOneWholeVersionWhileAnotherSessionReplaces) {
  Build(1);
  constexpr std::size_t kSize = 2 * 1024 * 1024;
  // A second session on the same engine and folder.
  auto* session2 = create<TnxSession>(nullptr);
  session2->SetName(u"nxSession2");
  session2->SetServerEngine(kit.engine);
  auto* db2 = create<TnxDatabase>(nullptr);
  db2->SetName(u"nxDatabase2");
  db2->SetSession(session2);
  db2->SetAliasPath(u"/data");
  auto* writer = create<TnxTestDataset>(nullptr);
  writer->SetDatabase(db2);
  writer->SetTableName(u"t");
  writer->SetIndexName(u"ByID");
  writer->SetTimeout(20000);
  writer->Open();
  writer->Edit();
  Write(writer, u"Pic", {std::string(kSize, 'A')});
  writer->Post();
  TnxTestDataset* reader = Dataset();
  reader->SetTimeout(20000);
  reader->Open();

  std::atomic<bool> stop{false};
  std::atomic<int> versions{0};
  int reads = 0;
  std::string torn;
  // Two threads run at once: thread 0 writes versions, and the other thread reads snapshots.
  nxtest::runThreads(2, [&](int aIndex) {
    if (aIndex == 0) {
      // Each version is one byte value throughout.
      for (int v = 1; !stop.load() && v <= 400; ++v) {
        writer->Edit();
        // Each version is 2 MiB of one letter, cycling through 26 letters.
        Write(writer, u"Pic", {std::string(kSize, static_cast<char>('A' + v % 26))});
        writer->Post();
        versions.store(v);
      }
      stop.store(true);
      return;
    }
    // At least 20 reads even after the writer has finished, and never more than 60.
    while (reads < 60 && (reads < 20 || !stop.load())) {
      StreamPtr copy(reader->ReadBlobAsStream(reader->FieldByName(u"Pic"), true));
      auto* mem = static_cast<TnxMemoryStream*>(copy.get());
      ++reads;
      const auto* bytes = static_cast<const char*>(mem->Memory());
      const std::string_view all(bytes, static_cast<std::size_t>(mem->Size()));
      // A short read or a second byte value means the copy mixed two versions.
      if (all.size() != kSize || all.find_first_not_of(all.front()) != std::string_view::npos) {
        torn = "read " + std::to_string(reads) + ": " + std::to_string(all.size()) + " bytes, mixed versions";
        break;
      }
    }
    // The reader also sets `stop`, so the writer ends early once reading is done.
    stop.store(true);
  });
  EXPECT_EQ(torn, "");
  EXPECT_GE(reads, 20);
  EXPECT_GT(versions.load(), 0);
  // The writer dataset, then its database, then its session are freed in that order.
  writer->Close();
  TObject::free(writer);
  TObject::free(db2);
  TObject::free(session2);
}

}  // namespace

// Clearing a BLOB field inside an edit empties the record's BLOB, so that the
// server's handler deletes it with the record change (or keeps it on cancel)
// and a value written afterwards in the same edit posts.
TEST_F(DatasetBlob, ClearedBlobPostsTheNewValueAndReleasesTheOldOne) {
  Build(1);
  enum End { kPost, kCancel };
  struct Case {
    const char* name;
    bool insert;                                   // a new record instead of the stored one
    std::function<void(TnxTestDataset*)> change;   // after the record holds "old"
    End end;
    const char* expected;                          // nullptr: the field is null afterwards
    bool oldGone;                                  // the number "old" had reads no more
  };
  // The field must read as null right after Clear, before anything else happens.
  auto clearPic = [](TnxTestDataset* aDs) {
    aDs->FieldByName(u"Pic")->Clear();
    EXPECT_TRUE(aDs->FieldByName(u"Pic")->IsNull());
  };
  const Case cases[] = {
      {"clear, write", false, [&](TnxTestDataset* d) { clearPic(d); Write(d, u"Pic", {"new"}); }, kPost, "new", false},
      {"clear", false, clearPic, kPost, nullptr, true},
      {"clear, cancel", false, clearPic, kCancel, "old", false},
      {"clear twice, write", false,
       [&](TnxTestDataset* d) { clearPic(d); clearPic(d); Write(d, u"Pic", {"new2"}); }, kPost, "new2", false},
      {"value null, write", false,
       [](TnxTestDataset* d) {
         d->FieldByName(u"Pic")->SetValue(Variant::null());
         Write(d, u"Pic", {"new3"});
       },
       kPost, "new3", false},
      {"insert: clear, write", true, [&](TnxTestDataset* d) { clearPic(d); Write(d, u"Pic", {"ins"}); }, kPost,
       "ins", false},
      {"insert: clear", true, clearPic, kPost, nullptr, true},
  };
  // Inserted IDs start at 101, so they never collide with row 1, which the edit cases reach with
  // First.
  std::int32_t nextID = 100;
  for (const bool cached : {false, true}) {
    TnxTestDataset* ds = Dataset();
    if (cached) ds->AddDataSetOption(dsoCachedBlobStreams);
    ds->Open();
    // Each case writes "old" into Pic, takes that BLOB's number, changes the field, then ends with
    // Post or Cancel; the number is later read directly to see whether the old BLOB still exists.
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (cached ? " (cached)" : " (direct)"));
      TField* pic = ds->FieldByName(u"Pic");
      if (c.insert) {
        ds->Append();
        ds->FieldByName(u"ID")->SetAsInteger(++nextID);
      } else {
        ds->First();
        ds->Edit();
      }
      // An edit case posts "old" before editing again; an insert case keeps "old" unposted within
      // the same insert.
      Write(ds, u"Pic", {"old"});
      if (!c.insert) ds->Post();
      TnxRecID recID{};
      TnxBlobNr oldNr = 0;
      // Takes the BLOB number "old" received, to look it up after the change ends.
      ASSERT_EQ(ds->dsGetBlobNr(ds->ActiveBuffer(), pic, recID, oldNr), 0u);
      ASSERT_NE(oldNr, 0);
      if (!c.insert) ds->Edit();
      c.change(ds);
      if (c.end == kPost) {
        ASSERT_NO_THROW(ds->Post());
      } else {
        ds->Cancel();
      }
      ds->Refresh();
      if (c.expected) {
        EXPECT_FALSE(pic->IsNull());
        EXPECT_EQ(Bytes(ds, u"Pic"), c.expected);
      } else {
        EXPECT_TRUE(pic->IsNull());
      }
      // Nothing is left behind in the table's BLOBs.
      TnxOwned<TnxMemoryStream> stream(create<TnxMemoryStream>());
      // Reads the old BLOB directly by its number, with an empty record id; success means it still
      // exists.
      const TnxResult read = ds->AbstractCursor()->BlobRead(TnxRecID{}, -1, oldNr, 0, 100, *stream, false, nullptr);
      EXPECT_EQ(read != 0, c.oldGone) << read;
    }
    // The memo field empties the same way through its text.
    ds->First();
    ds->Edit();
    ds->FieldByName(u"Memo")->SetAsString(u"memo");
    ds->Post();
    ds->Edit();
    // An empty string makes the memo null inside the edit, and the value written after it still
    // posts.
    ds->FieldByName(u"Memo")->SetAsString(u"");
    EXPECT_TRUE(ds->FieldByName(u"Memo")->AsVariant().isNull());
    ds->FieldByName(u"Memo")->SetAsString(u"again");
    ASSERT_NO_THROW(ds->Post());
    ds->Refresh();
    EXPECT_EQ(ds->FieldByName(u"Memo")->AsString(), u"again");
    ds->Close();
  }
}
