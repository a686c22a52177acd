// The data dictionary: default content, the stream in every version (golden
// bytes, committed fixtures), the question bank round trips, the edge cases of
// table levels and nested tables, and mutated streams.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <fstream>
#include <random>
#include <string>

#include "nxllBde.h"
#include "nxllUtils.h"
#include "nxsdDataDictionary.h"
#include "nxsdKeyEngineComp.h"
#include "nxsdQuestionBank.h"
#include "nxsdTestSupport.h"
#include "plString.h"

namespace {

using namespace nxsdtest;

class DictionaryStreamTest : public ::testing::Test {
 protected:
  // Units are set up per test; each test makes its own dictionaries.
  void SetUp() override {
    nxllUtilsInitialize();
    nxsdDataDictionaryInitialize(std::span<const nxString>());
  }
  void TearDown() override {
    nxsdDataDictionaryFinalize();
    nxllUtilsFinalize();
    // Writing for an old client can raise the global stripped-information flag; it is reset so the
    // next test starts clear.
    nxsdSetStrippedInformation(false);
  }
};

// A fixed GUID, so the bytes written for the table level are the same on every run.
const char* const kGuidText = "{12345678-9ABC-DEF0-1122-334455667788}";

// A dictionary with one nxtInt32 field "F" and a fixed GUID.
DictPtr oneFieldDictionary() {
  // Written after SetGuid and one AddField; the golden stream below depends on this exact content.
  DictPtr d = newDictionary();
  d->SetGuid(platform::stringToGuid(std::string_view(kGuidText)));
  d->FieldsDescriptor()->AddField(u"F", u"", nxtInt32, 0, 0, false);
  return d;
}

// The expected stream of oneFieldDictionary after CheckValid(True), spelled
// value by value (an nxtInt32 field has 10 units). IDs: the fields, custom and nested-table containers 1-3,
// the files 4, stream 5, record 6, file 7, indices 8, index 9, its key 10,
// the field 11.
Bytes goldenOneField(std::int32_t aClient) {
  // Builds the expected stream value by value with the test support B writer; the layout depends
  // on the client version.
  B b;
  // Clients below 20000 get the old layout, version 2, which has no IDs and no table level.
  if (aClient < 20000) {
    // Opening ident, version, four signature bytes and an empty string; the same ident closes the
    // stream.
    b.Ident("DazavAV").Int(2).Raw({'N', 'X', '!', '2'}).Str("");
    b.Str("nx1xDefault").Str("nx1xDefault").Str("nx1xDefault");
    b.Ident("RecordDescriptor").Bool(true).Str("TnxBaseRecordDescriptor").Item(0, true).Int(1).Str("nx1xDefault");
    b.Ident("BlobDescriptor").Bool(false);
    b.Ident("FileDescriptor").Int(1).Str("TnxFileDescriptor").Str("").Int(0);
    b.Item(0, true).Int(1).Str("Data/DataDict File").Int(4096).Int(4).Int(1);
    b.Ident("FieldDescriptor").Int(1).Str("TnxFieldDescriptor").Str("F").Str("").Str("nxtInt32").Int(10).Int(0);
    b.Bool(false).Item(0, true).Int(1).Int(0).Int(4).Bool(false).Bool(false);
    b.Ident("IndexDescriptor").Int(1).Str("TnxIndexDescriptor").Str("TnxRefKeyDescriptor");
    b.Str("Sequential Access Index").Int(0);
    b.Item(0, true).Int(1).Str("nx1xDefault").Str("Sequential Access Index").Bool(false);
    // In the old layout the key is an item with no ID (true) and version 1.
    b.Item(0, true).Int(1);  // the key
    b.Int(0);                // default index
    // LRL and NB are both 4 for a single nxtInt32 field.
    b.Int(4).Int(4);         // LRL, NB
    b.Ident("CustomDescriptor").Int(0);
    b.Ident("DazavAV");
    return b.b;
  }
  // Clients below 30900 get version 3, the rest version 4.
  const std::int32_t version = aClient < 30900 ? 3 : 4;
  b.Ident("DazavAV").Int(version).Raw({'N', 'X', '!', '2'}).Str("");
  // Version 4 has one boolean after the header that version 3 lacks.
  if (version >= 4) b.Bool(true);
  // From here on every item carries its ID: the stream descriptor is 5.
  b.Ident("StreamDescriptor").Bool(true).Str("TnxBaseStreamDescriptor").Item(5).Int(1).Str("nx1xDefault");
  b.Ident("FilesDescriptor").Bool(true).Str("TnxFilesDescriptor").Item(4).Int(1).Int(1);
  b.Str("TnxFileDescriptor").Str("").Item(7).Int(1).Str("Data/DataDict File").Int(4096).Int(4).Int(1);
  // The table level with the dictionary's item part.
  b.Int(3).ListBegin().Str(std::string("$GUID=") + kGuidText).Str("$CachingState=tcsNone").ListEnd();
  // An empty string after a zero, then 1; the values stand as written.
  b.Int(0).Str("");
  b.Int(1);
  b.Ident("LocaleDescriptor").Int(1).Bool(false);
  b.Ident("RecordDescriptor").Bool(true).Str("TnxBaseRecordDescriptor").Item(6).Int(2).Str("nx1xDefault").Int(0);
  b.Ident("BlobDescriptor").Bool(false);
  b.Ident("FieldsDescriptor").Bool(true).Str("TnxFieldsDescriptor").Item(1).Int(2).Int(1);
  b.Str("TnxFieldDescriptor").Str("F").Str("").Str("nxtInt32").Int(10).Int(0).Bool(false);
  // The field's item, ID 11, starts at offset 0 with length 4.
  b.Item(11).Int(3).Int(0).Int(4).Bool(false).Bool(false).Int(1).Bool(false).Bool(false);
  b.Int(4).Int(4).Bool(false);
  b.Ident("IndicesDescriptor").Bool(true).Str("TnxMainIndicesDescriptor").Item(8).Int(1).Str("nx1xDefault").Int(1);
  b.Str("TnxIndexDescriptor").Str("TnxRefKeyDescriptor").Str("Sequential Access Index").Int(0);
  b.Item(9).Int(1).Str("nx1xDefault").Str("Sequential Access Index").Bool(false);
  // The sequential access index's key, ID 10.
  b.Item(10).Ident("BKD").Int(1).Bool(false).Int(1);
  b.Int(1).Int(0);
  b.Ident("AutoIncDescriptor").Bool(false);
  b.Ident("CustomDescsDescriptor").Bool(true).Str("TnxCustomDescsDescriptor").Item(2).Int(1).Int(0);
  b.Ident("TablesDescriptor").Bool(true).Str("TnxTablesDescriptor").Item(3).Int(1).Int(0);
  // The counter is 11, the highest ID listed in the comment above, so a reader can continue
  // numbering after it.
  b.Ident("CurrentID").Int(11);
  b.Ident("DazavAV");
  return b.b;
}

// One committed fixture per client version, in the directory given by NX_DICTIONARY_FIXTURES at
// build time.
std::string fixturePath(std::int32_t aClient) {
  return std::string(NX_DICTIONARY_FIXTURES) + "/one_field_" + std::to_string(aClient) + ".dict";
}

Bytes readFile(const std::string& aPath) {
  // A missing file gives an empty result, so the comparison fails instead of the test crashing.
  std::ifstream in(aPath, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---------------------------------------------------------------- golden streams

TEST_F(DictionaryStreamTest, GoldenStreamOfOneFieldPerClientVersion) {
  // Two clients get version 4, one gets version 3 and one the old layout.
  for (const std::int32_t client : {47501, 47004, 30899, 19999}) {
    SCOPED_TRACE(client);
    DictPtr d = oneFieldDictionary();
    // The golden bytes describe the dictionary after the build check, which assigns the IDs listed
    // above.
    d->CheckValid(true);
    const Bytes written = writeDict(*d, client);
    EXPECT_EQ(written, goldenOneField(client)) << streamDiff(written, goldenOneField(client));
    // With NX_UPDATE_FIXTURES set, the fixtures are rewritten from this run, so the check below
    // then passes by construction.
    if (std::getenv("NX_UPDATE_FIXTURES")) {
      std::ofstream out(fixturePath(client), std::ios::binary);
      out.write(reinterpret_cast<const char*>(written.data()), static_cast<std::streamsize>(written.size()));
    }
    // Catches drift between the code and the committed file, even when the golden bytes in this
    // file were changed alongside it.
    EXPECT_EQ(readFile(fixturePath(client)), written) << "the stored format drifted";
  }
}

TEST_F(DictionaryStreamTest, FixturesReadBack) {
  for (const std::int32_t client : {47501, 47004, 30899, 19999}) {
    SCOPED_TRACE(client);
    DictPtr d = newDictionary();
    // The base name comes from the caller, not from the stream.
    readDict(*d, readFile(fixturePath(client)), u"T");
    // Version 2 below 20000, 3 below 30900, 4 otherwise.
    EXPECT_EQ(d->Version(), client < 20000 ? 2 : client < 30900 ? 3 : 4);
    ASSERT_EQ(d->FieldsDescriptor()->FieldCount(), 1);
    EXPECT_EQ(d->FieldsDescriptor()->Fields(0)->fdName, u"F");
    EXPECT_EQ(d->BaseName(), u"T");
    // Only the newer layouts carry a GUID and the ID counter.
    if (client >= 20000) {
      EXPECT_EQ(d->Guid(), platform::stringToGuid(std::string_view(kGuidText)));
      EXPECT_EQ(d->CurrentID(), 11);
    }
    if (client < 20000) {
      // The old layout always reads back a BLOB and an auto-increment descriptor.
      EXPECT_NE(d->BlobDescriptor(), nullptr);
      // The old layout is not written back here: its read content differs from the fixture in the
      // BLOB and auto-increment descriptors.
      EXPECT_NE(d->AutoIncDescriptor(), nullptr);
      continue;
    }
    const Bytes again = writeDict(*d, client);
    // Writing what was read gives the committed bytes again.
    EXPECT_EQ(again, readFile(fixturePath(client))) << streamDiff(again, readFile(fixturePath(client)));
  }
}

}  // namespace

namespace {

// ---------------------------------------------------------------- the question bank

TEST_F(DictionaryStreamTest, GuidIsFixedOnceReadAndFreshAfterEachClear) {
  // Two dictionaries made alike, to show that each draws its own GUID.
  const auto withField = [] {
    DictPtr d = newDictionary();
    d->FieldsDescriptor()->AddField(u"F", u"", nxtInt32, 0, 0, false);
    return d;
  };
  DictPtr a = withField();
  DictPtr b = withField();
  const platform::Guid first = a->Guid();
  EXPECT_NE(first, platform::Guid{});
  // Reading the GUID twice gives the same value.
  EXPECT_EQ(a->Guid(), first);
  EXPECT_NE(b->Guid(), first);
  // Written and read again, and copied: the same GUID.
  DictPtr read = newDictionary();
  // The GUID travels through the stream for an in-process copy.
  readDict(*read, writeDict(*a, nxInProcessCopyClientVersion));
  EXPECT_EQ(read->Guid(), first);
  DictPtr copy = newDictionary();
  // Assign carries the GUID too.
  copy->Assign(a.get());
  EXPECT_EQ(copy->Guid(), first);
  // A dictionary whose GUID nobody read before it was written keeps the one
  // the stream got.
  DictPtr unread = withField();
  // The stream fixes the GUID even when nothing asked for it before, and the read copy writes the
  // same bytes.
  const Bytes stream = writeDict(*unread, nxInProcessCopyClientVersion);
  DictPtr back = newDictionary();
  readDict(*back, stream);
  EXPECT_EQ(back->Guid(), unread->Guid());
  EXPECT_EQ(writeDict(*back, nxInProcessCopyClientVersion), stream);
  // A clear draws a new one.
  a->Clear(false);
  // Clear draws a new, non-zero GUID.
  EXPECT_NE(a->Guid(), first);
  EXPECT_NE(a->Guid(), platform::Guid{});
  // SetGuid can put back an earlier one.
  a->SetGuid(first);
  EXPECT_EQ(a->Guid(), first);
}

TEST_F(DictionaryStreamTest, QuestionBankBuildVersions) {
  DictPtr plain = questionBank();
  plain->CheckValid(true);
  // The plain question bank builds to version 4; with a RefNr field it builds to 5.
  EXPECT_EQ(plain->Version(), 4);
  EXPECT_TRUE(plain->UseByteOrderForWideString());
  DictPtr withRef = questionBank({.refNr = true});
  withRef->CheckValid(true);
  EXPECT_EQ(withRef->Version(), 5);
  // A RefNr field in a nested table counts as well.
  DictPtr nestedRef = questionBank();
  // A RefNr field only in a nested table lifts the version to 5 too.
  nestedRef->GetChild(u"gcount")->FieldsDescriptor()->AddField(u"r", u"", nxtRefNr, 0, 0, false);
  nestedRef->CheckValid(true);
  EXPECT_EQ(nestedRef->Version(), 5);
  // Built again without it, the version comes back down.
  nestedRef->GetChild(u"gcount")->FieldsDescriptor()->RemoveField(5);
  // The added field was appended at position 5; with it removed, the next build drops back to
  // version 4.
  nestedRef->CheckValid(true);
  EXPECT_EQ(nestedRef->Version(), 4);
}

// A dictionary made through the API, never built: its wide keys without a
// locale compare by code unit, and so they do after a write and a read. One
// that compares by locale keeps version 3, so stored streams stay as they are.
TEST_F(DictionaryStreamTest, WideKeyOrderSurvivesAWriteOfAnUnbuiltDictionary) {
  // Runs with wide strings compared by code unit and by locale.
  for (const bool byteOrder : {true, false}) {
    SCOPED_TRACE(byteOrder);
    DictPtr made = questionBank({.ownLocale = false, .refNr = false, .nested = false});
    addIndex(*made, u"ByKeyword", {u"KEYWORD"});
    made->SetUseByteOrderForWideString(byteOrder);
    // An unbuilt dictionary stays at version 3 in both cases.
    ASSERT_EQ(made->Version(), 3);
    DictPtr read = newDictionary();
    readDict(*read, writeDict(*made, nxInProcessCopyClientVersion));
    // The read copy reaches version 4 only when it compares by code unit; the locale case stays at
    // 3.
    EXPECT_EQ(read->Version(), byteOrder ? 4 : 3);
    EXPECT_EQ(made->Version(), 3);
    for (TnxDataDictionary* d : {made.get(), read.get()}) {
      EXPECT_EQ(d->UseByteOrderForWideString(), byteOrder);
      TnxFieldsDescriptor* fields = d->FieldsDescriptor();
      const std::int32_t keyword = fields->GetFieldFromName(u"KEYWORD");
      auto record = [&](const std::u16string& aText) {
        // One record buffer per text, with slack past the record length.
        std::vector<std::uint8_t> r(static_cast<std::size_t>(fields->RecordLength()) + 8, 0);
        fields->InitRecord(r.data());
        // Copies the text including its terminator, two bytes per code unit.
        std::memcpy(r.data() + fields->Fields(keyword)->fdOffset, aText.c_str(), (aText.size() + 1) * 2);
        // Marks the field as non-null so the key engine compares its value.
        fields->SetRecordFieldNull(keyword, r.data(), false);
        return r;
      };
      TnxBaseKeyDescriptor* key = d->IndicesDescriptor()->GetDescriptorFromName(u"ByKeyword")->KeyDescriptor();
      // A key engine built from the key descriptor; the test frees it itself after the comparison.
      TnxBaseKeyEngine* engine = TnxBaseKeyEngine::CreateFor(key);
      // Code units put "B" (0x42) before "a" (0x61); a locale puts it after.
      const auto a = record(u"a"), b = record(u"B");
      // By code unit "a" (0x61) sorts after "B" (0x42), giving 1; by locale the case-insensitive
      // order puts it first, giving -1.
      EXPECT_EQ(static_cast<TnxCompKeyEngine*>(engine)->CompareRecord(a.data(), b.data()), byteOrder ? 1 : -1);
      platform::TObject::free(engine);
    }
  }
}

TEST_F(DictionaryStreamTest, QuestionBankRoundTripsPerClientVersion) {
  for (const bool refNr : {false, true}) {
    // One current client and two older ones, each with and without a RefNr field.
    for (const std::int32_t client : {47501, 47004, 30899}) {
      SCOPED_TRACE(std::to_string(client) + (refNr ? " with RefNr" : ""));
      DictPtr d = questionBank({.refNr = refNr});
      d->CheckValid(true);
      const Bytes first = writeDict(*d, client);
      DictPtr copy = newDictionary();
      readDict(*copy, first);
      const Bytes second = writeDict(*copy, client);
      EXPECT_EQ(first, second) << streamDiff(first, second);
      // The read copy's version is the built version capped by the client: 3 below 30900, 4 below
      // 47005, 5 otherwise.
      EXPECT_EQ(copy->Version(), std::min(d->Version(), client < 30900 ? 3 : client < 47005 ? 4 : 5));
      EXPECT_EQ(copy->Guid(), d->Guid());
      EXPECT_EQ(copy->CurrentID(), d->CurrentID());
      // The missing-information marker is absent, since stripping for these clients happens after
      // the item part.
      EXPECT_FALSE(copy->MissingInformation());  // stripping comes after the item part
      ASSERT_EQ(copy->TablesDescriptor()->TableCount(), 2);
      EXPECT_EQ(copy->GetChild(u"qzrecord")->FieldsDescriptor()->FieldCount(), 13);
      // Full names of nested tables use the base name given in the question bank.
      EXPECT_EQ(copy->GetChild(u"qzrecord")->btdFullName(), u"qbnk:qzrecord");
      const std::int32_t refField = copy->FieldsDescriptor()->GetFieldFromName(u"row_ref");
      if (client == 47501) {
        EXPECT_TRUE(copy->IsEqual(d.get()));
        EXPECT_TRUE(d->IsEqual(copy.get()));
      } else if (client == 47004) {
        // For client 47004 the RefNr field becomes nxtInt64 and the internal indices are dropped,
        // so the copy differs until d drops them as well.
        if (refNr) {
          EXPECT_EQ(copy->FieldsDescriptor()->Fields(refField)->fdType, nxtInt64);
          EXPECT_EQ(copy->InternalIndicesDescriptor(), nullptr);
          EXPECT_FALSE(copy->IsEqual(d.get()));
          d->RemoveInternalIndicesDescriptor();
          // What is left differs only in the field type, which stores alike.
        }
        EXPECT_TRUE(copy->IsEqual(d.get()));
      } else {
        // For 30899 the locale descriptor is written as version 1 without build information; with
        // RefNr the copy is not compared.
        ASSERT_NE(copy->LocaleDescriptor(), nullptr);
        EXPECT_EQ(copy->LocaleDescriptor()->Version(), 1);
        EXPECT_EQ(copy->LocaleDescriptor()->BuildVersionInfo(), nullptr);
        EXPECT_EQ(copy->LocaleDescriptor()->Locale(), 1041u);
        if (!refNr) {
          EXPECT_TRUE(copy->IsEqual(d.get()));
        }
      }
    }
  }
}

TEST_F(DictionaryStreamTest, QuestionBankForTheOldLayout) {
  DictPtr withLocale = questionBank();
  withLocale->CheckValid(true);
  // A dictionary with its own locale cannot be written in the old layout.
  expectCode<EnxDataDictionaryException>([&] { writeDict(*withLocale, 19999); }, nxErrIncompatibleStream,
                                         u"Higher dictionary version required");

  DictPtr d = questionBank({.ownLocale = false});
  d->CheckValid(true);
  const Bytes old = writeDict(*d, 19999);
  // The old layout has no place for nested tables, so the write drops them and raises the global
  // flag reset in TearDown.
  EXPECT_TRUE(nxsdStrippedInformation());  // the nested tables had no place
  DictPtr copy = newDictionary();
  readDict(*copy, old);
  // The old layout reads back as version 2, with each descriptor equal to the original and no
  // nested tables.
  EXPECT_EQ(copy->Version(), 2);
  EXPECT_TRUE(copy->FieldsDescriptor()->IsEqual(d->FieldsDescriptor()));
  EXPECT_TRUE(copy->FilesDescriptor()->IsEqual(d->FilesDescriptor()));
  EXPECT_TRUE(copy->IndicesDescriptor()->IsEqual(d->IndicesDescriptor()));
  EXPECT_TRUE(copy->BlobDescriptor()->IsEqual(d->BlobDescriptor()));
  EXPECT_EQ(copy->TablesDescriptor()->TableCount(), 0);
  // Writing the read copy in the old layout gives the same bytes.
  EXPECT_EQ(writeDict(*copy, 19999), old);
}

// A version-1 stream as the oldest clients wrote it: NB equals LRL.
Bytes versionOneStream() {
  // The field units, decimals, required flag and lengths are those SetupField gives, so the stream
  // matches what the engine computes for these types.
  std::int32_t boolUnits = 0, boolDec = 0, boolLen = 0, shortUnits = 0, shortDec = 0, shortLen = 0;
  bool req = false;
  TnxFieldDescriptor::SetupField(nxtBoolean, boolUnits, boolDec, req, boolLen);
  TnxFieldDescriptor::SetupField(nxtInt16, shortUnits, shortDec, req, shortLen);
  B b;
  // Version 1 with its own signature bytes.
  b.Ident("DazavAV").Int(1).Raw({'N', 'X', '!', '1'}).Str("");
  b.Str("nx1xDefault").Str("nx1xDefault").Str("nx1xDefault");
  b.Ident("RecordDescriptor").Bool(true).Str("TnxBaseRecordDescriptor").Item(0, true).Int(1).Str("nx1xDefault");
  // The BLOB descriptor nests a heap and a block heap descriptor, each with no ID.
  b.Ident("BlobDescriptor").Bool(true).Str("TnxHeapBlobDescriptor").Item(0, true).Int(1).Str("nx1xDefault");
  b.Int(1).Bool(true).Str("TnxBaseHeapDescriptor").Item(0, true).Int(1).Str("nx1xDefault");
  b.Bool(true).Str("TnxBaseBlockHeapDescriptor").Item(0, true).Int(1).Str("nx1xDefault");
  // Two files: data with kind 0 and "blb" with kind 2, the BLOB file.
  b.Ident("FileDescriptor").Int(2);
  b.Str("TnxFileDescriptor").Str("").Int(0).Item(0, true).Int(1).Str("Data").Int(4096).Int(4).Int(1);
  b.Str("TnxFileDescriptor").Str("blb").Int(2).Item(0, true).Int(1).Str("Blobs").Int(8192).Int(4).Int(1);
  b.Ident("FieldDescriptor").Int(2);
  b.Str("TnxFieldDescriptor").Str("Flag").Str("").Str("nxtBoolean").Int(boolUnits).Int(boolDec).Bool(false);
  b.Item(0, true).Int(1).Int(0).Int(boolLen).Bool(false).Bool(false);
  b.Str("TnxFieldDescriptor").Str("Qty").Str("").Str("nxtInt16").Int(shortUnits).Int(shortDec).Bool(false);
  // Qty's offset is the boolean's length, so the fields sit back to back.
  b.Item(0, true).Int(1).Int(boolLen).Int(shortLen).Bool(false).Bool(false);
  b.Ident("IndexDescriptor").Int(1).Str("TnxIndexDescriptor").Str("TnxRefKeyDescriptor");
  b.Str("Sequential Access Index").Int(0);
  b.Item(0, true).Int(1).Str("nx1xDefault").Str("").Bool(false).Item(0, true).Int(1);
  b.Int(0);
  // A single record length, which the reader uses as both LRL and NB; the test below expects 3.
  b.Int(boolLen + shortLen);
  b.Ident("CustomDescriptor").Int(0);
  b.Ident("DazavAV");
  return b.b;
}

TEST_F(DictionaryStreamTest, VersionOneStreamReadsAndIsLiftedForBuild) {
  const Bytes stream = versionOneStream();
  DictPtr d = newDictionary();
  readDict(*d, stream);
  // Read as version 1, the dictionary requires a pack of its own.
  EXPECT_EQ(d->Version(), 1);
  EXPECT_TRUE(d->OwnRequiresPack());
  ASSERT_NE(d->BlobDescriptor(), nullptr);
  // The BLOB descriptor is tied to the second file (1), whose block size is 8192.
  EXPECT_EQ(d->BlobDescriptor()->FileNumber(), 1);
  EXPECT_EQ(d->FilesDescriptor()->Files(1)->BlockSizeBytes(), 8192);
  EXPECT_EQ(d->FieldsDescriptor()->fsdLogRecLen, 3);
  EXPECT_EQ(d->FieldsDescriptor()->fsdLogRecLenAlign, 3);
  // Written for an old client it gives the version-1 bytes back unchanged.
  const Bytes again = writeDict(*d, 19999);
  EXPECT_EQ(again, stream) << streamDiff(again, stream);

  // The build lifts it to version 4, aligns NB from 3 to 4, switches to the newer signature and
  // drops the pack requirement.
  d->CheckValid(true);
  EXPECT_EQ(d->Version(), 4);
  EXPECT_EQ(d->FieldsDescriptor()->fsdLogRecLenAlign, 4);
  EXPECT_EQ(d->HeaderSignature(), nxSignatureNX2);
  EXPECT_FALSE(d->OwnRequiresPack());
}

}  // namespace

namespace {

// ---------------------------------------------------------------- edge cases

// The default content as a fresh dictionary has it.
void expectDefaultContent(TnxDataDictionary& d) {
  // Besides IsEqual against a fresh dictionary, checks the fields and flags that a failed read
  // must reset.
  DictPtr fresh = newDictionary();
  EXPECT_TRUE(d.IsEqual(fresh.get()));
  EXPECT_EQ(d.Version(), 3);
  EXPECT_EQ(d.HeaderSignature(), nxSignatureNX2);
  EXPECT_TRUE(d.BaseName().empty());
  EXPECT_EQ(d.FieldsDescriptor()->FieldCount(), 0);
  EXPECT_EQ(d.TablesDescriptor()->TableCount(), 0);
  EXPECT_FALSE(d.ReadOnly());
}

Bytes replaceBytes(Bytes aStream, const Bytes& aFrom, const Bytes& aTo) {
  // Only the first occurrence is replaced.
  const auto it = std::search(aStream.begin(), aStream.end(), aFrom.begin(), aFrom.end());
  // A missing pattern is a test failure, and the stream is returned unchanged.
  EXPECT_NE(it, aStream.end());
  if (it == aStream.end()) return aStream;
  // Erase and insert at the same place, so replacement and pattern may differ in length.
  const auto at = aStream.erase(it, it + static_cast<std::ptrdiff_t>(aFrom.size()));
  aStream.insert(at, aTo.begin(), aTo.end());
  return aStream;
}

TEST_F(DictionaryStreamTest, DefaultContent) {
  DictPtr d = newDictionary();
  EXPECT_EQ(d->Version(), 3);
  EXPECT_EQ(d->HeaderSignature(), nxSignatureNX2);
  ASSERT_NE(d->StreamDescriptor(), nullptr);
  EXPECT_EQ(d->StreamDescriptor()->HeaderSection(), "Stream");
  ASSERT_NE(d->RecordDescriptor(), nullptr);
  EXPECT_EQ(d->RecordDescriptor()->HeaderSection(), "Record");
  // A new dictionary has one data file, the sequential access index as default with a ref key, no
  // BLOB or auto-increment descriptor, and a non-zero GUID.
  ASSERT_EQ(d->FilesDescriptor()->FileCount(), 1);
  EXPECT_EQ(d->FilesDescriptor()->Files(0)->Desc(), u"Data/DataDict File");
  ASSERT_EQ(d->IndicesDescriptor()->IndexCount(), 1);
  EXPECT_EQ(d->IndicesDescriptor()->Indices(0)->Name(), u"Sequential Access Index");
  EXPECT_EQ(&d->IndicesDescriptor()->Indices(0)->KeyDescriptor()->classInfo(),
            &TnxRefKeyDescriptor::staticClassInfo());
  EXPECT_EQ(d->IndicesDescriptor()->DefaultIndex(), 0);
  EXPECT_EQ(d->BlobDescriptor(), nullptr);
  EXPECT_EQ(d->AutoIncDescriptor(), nullptr);
  EXPECT_TRUE(d->UseByteOrderForWideString());
  EXPECT_NE(d->Guid(), platform::Guid{});
  // For nxbs64k the usable size is 65536; the default file's is 4096.
  EXPECT_EQ(d->UsableBlockSize(nxbs64k), 65536);
  EXPECT_EQ(d->FilesDescriptor()->Files(0)->UsableBlockSize(), 4096);
  // Each reset draws a new identity.
  const platform::Guid before = d->Guid();
  // Clear draws a new GUID.
  d->Clear(false);
  EXPECT_NE(d->Guid(), before);
  // A build needs at least one field.
  expectCode<EnxBaseTableDescriptorException>([&] { d->CheckValid(true); }, nxErrInvalidRecordStruct,
                                              u"FieldsDescriptor requires a minimum of one field");
  d->FieldsDescriptor()->AddField(u"F", u"", nxtInt32, 0, 0, false);
  // Without a record descriptor even the plain check fails; the raising class is the table
  // level's.
  d->RemoveRecordDescriptor();
  expectCode<EnxBaseTableDescriptorException>([&] { d->CheckValid(false); }, nxErrInvalidDesc,
                                              u"A record descriptor is required");
  d->AddRecordDescriptor();
  // A missing stream descriptor is refused by the dictionary itself.
  d->RemoveStreamDescriptor();
  expectCode<EnxDataDictionaryException>([&] { d->CheckValid(false); }, nxErrInvalidDesc,
                                         u"A stream descriptor is required");
}

TEST_F(DictionaryStreamTest, DamagedStreamsLeaveTheDefaultContent) {
  // Every case starts from the golden stream or the version-1 stream.
  const Bytes good = goldenOneField(47501);
  const Bytes v1 = versionOneStream();
  struct Case {
    const char* what;
    Bytes stream;
    TnxResult code;
  };
  // The version sits right after the leading ident.
  const auto withVersion = [&](std::uint8_t v) {
    // Patches a single byte of the version, so every other byte stays valid.
    Bytes b = good;
    b[10] = v;
    return b;
  };
  const Bytes secondFileKind = B().Str("blb").Int(2).b;
  const Case cases[] = {
      {"other ident before CurrentID", replaceBytes(good, B().Ident("CurrentID").b, B().Ident("CurrentId").b),
       nxErrIncompatibleStream},
      {"version 0", withVersion(0), nxErrIncompatibleStream},
      {"version 6", withVersion(6), nxErrIncompatibleStream},
      {"second old-layout file of kind 0", replaceBytes(v1, secondFileKind, B().Str("blb").Int(0).b),
       nxErrIncompatibleStream},
      {"second BLOB file", replaceBytes(replaceBytes(v1, B().Int(2).b, B().Int(3).b), B().Str("Data").b,
                                        B().Str("Data").b),
       nxErrIncompatibleStream},
      {"wrong closing ident", replaceBytes(good, B().Ident("CurrentID").Int(11).Ident("DazavAV").b,
                                           B().Ident("CurrentID").Int(11).Ident("DazavAW").b),
       nxErrIncompatibleStream},
      {"negative CurrentID", replaceBytes(good, B().Ident("CurrentID").Int(11).b, B().Ident("CurrentID").Int(-1).b),
       nxErrIncompatibleStream},
      {"unknown record class", replaceBytes(good, B().Str("TnxBaseRecordDescriptor").b, B().Str("TnxNoRecord").b),
       nxErrUnsupportedDescriptor},
      {"cut short", Bytes(good.begin(), good.begin() + 300), nxErrIncompatibleStream},
      {"empty", Bytes(), nxErrIncompatibleStream},
  };
  // Each case reads into a filled question bank, so a failure has content to clear.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DictPtr d = questionBank();
    expectCode([&] { readDict(*d, c.stream); }, c.code);
    // Whatever the failure, the dictionary is left with the default content.
    expectDefaultContent(*d);
  }
}

// A stream whose counter sits at its limit and that fails after the counter
// was read: the reset still builds the default content, and the read's own
// error is the one raised.
TEST_F(DictionaryStreamTest, FailedReadAtTheIdLimitLeavesTheDefaultContent) {
  const Bytes good = goldenOneField(47501);
  // The golden stream with its stream descriptor removed, which the reader refuses after the
  // counter has been read.
  const Bytes noStreamDescriptor =
      replaceBytes(good, B().Ident("StreamDescriptor").Bool(true).Str("TnxBaseStreamDescriptor").Item(5).Int(1)
                             .Str("nx1xDefault").b,
                   B().Ident("StreamDescriptor").Bool(false).b);
  // Both the largest value and the one below it.
  for (const std::int32_t limit : {INT32_MAX - 1, INT32_MAX}) {
    SCOPED_TRACE(limit);
    const Bytes atLimit = B().Ident("CurrentID").Int(limit).b;
    const Bytes current = B().Ident("CurrentID").Int(11).b;
    DictPtr d = questionBank();
    // The read's own error is the one raised, not one from the reset.
    expectCode<EnxDataDictionaryException>([&] { readDict(*d, replaceBytes(noStreamDescriptor, current, atLimit)); },
                                           nxErrInvalidDesc, u"A stream descriptor is required");
    expectDefaultContent(*d);
    ASSERT_NE(d->StreamDescriptor(), nullptr);
    ASSERT_NE(d->RecordDescriptor(), nullptr);
    EXPECT_EQ(d->FilesDescriptor()->FileCount(), 1);
    // The reset draws a counter of its own, below the limit, rather than keeping the stream's.
    EXPECT_LT(d->CurrentID(), INT32_MAX - 1);
    // A failure after the counter, at the closing ident, also leaves the default content.
    expectCode([&] {
      readDict(*d, replaceBytes(good, B().Ident("CurrentID").Int(11).Ident("DazavAV").b,
                                B().Ident("CurrentID").Int(limit).Ident("DazavAW").b));
    }, nxErrIncompatibleStream);
    expectDefaultContent(*d);
    // The reset dictionary still takes new items.
    d->FieldsDescriptor()->AddField(u"G", u"", nxtInt32, 0, 0, false);
  }
}

TEST_F(DictionaryStreamTest, ExhaustedIdCounterRefusesNewItems) {
  DictPtr d = newDictionary();
  // A counter already at INT32_MAX leaves no ID for a new item.
  readDict(*d, replaceBytes(goldenOneField(47501), B().Ident("CurrentID").Int(11).b,
                            B().Ident("CurrentID").Int(INT32_MAX).b));
  EXPECT_EQ(d->CurrentID(), INT32_MAX);
  // Adding a field is refused and the field count stays at 1.
  expectCode<EnxDataDictionaryException>(
      [&] { d->FieldsDescriptor()->AddField(u"G", u"", nxtInt32, 0, 0, false); }, nxErrIncompatibleStream);
  EXPECT_EQ(d->FieldsDescriptor()->FieldCount(), 1);
}

TEST_F(DictionaryStreamTest, OldLayoutRefusesASecondBlobFile) {
  // Two files of kind 2: the second one finds the first already named.
  Bytes b = versionOneStream();
  // Raises the file count from 2 to 3.
  b = replaceBytes(b, B().Ident("FileDescriptor").Int(2).b, B().Ident("FileDescriptor").Int(3).b);
  // A third file, "bl2", also of kind 2.
  const Bytes fileTwo = B().Str("TnxFileDescriptor").Str("bl2").Int(2).Item(0, true).Int(1).Str("More").Int(4096)
                            .Int(4).Int(1).b;
  const Bytes fields = B().Ident("FieldDescriptor").b;
  // The extra file is inserted after the existing files, in front of the field section.
  b = replaceBytes(b, fields, [&] {
    Bytes r = fileTwo;
    r.insert(r.end(), fields.begin(), fields.end());
    return r;
  }());
  DictPtr d = newDictionary();
  // The second kind-2 file is refused, and the reset leaves the default content.
  expectCode<EnxDataDictionaryException>([&] { readDict(*d, b); }, nxErrInvalidDesc,
                                         u"A BLOB file has already been defined");
  expectDefaultContent(*d);
}

TEST_F(DictionaryStreamTest, NestedTablePaths) {
  DictPtr d = questionBank();
  // The base name starts every full name below.
  d->_BaseName(u"T");
  TnxBaseTableDescriptor* a = d->GetChild(u"qzrecord");
  TnxBaseTableDescriptor* b = d->GetChild(u"gcount");
  // Paths join names with ':'; '.' stays and '..' goes up; names ignore case.
  EXPECT_EQ(d->GetChild(u"qzrecord:..:gcount"), b);
  EXPECT_EQ(d->GetChild(u"QZRECORD:.:..:GCount"), b);
  // An empty path is the table itself.
  EXPECT_EQ(d->GetChild(u""), d.get());
  EXPECT_EQ(a->GetChild(u".."), d.get());
  // The dictionary has no parent, so ".." from it fails.
  expectCode<EnxBaseTableDescriptorException>([&] { d->GetChild(u".."); }, nxErrNoSuchTable,
                                              u"Table does not exist.");
  expectCode<EnxTablesDescriptorException>([&] { d->GetChild(u"qzrecord:none"); }, nxErrNoSuchTable);
  TnxNestedTableDescriptor* deep = a->TablesDescriptor()->AddTable(u"B");
  // Full names include every level: base name, qzrecord, B.
  EXPECT_EQ(deep->btdFullName(), u"T:qzrecord:B");
  EXPECT_EQ(d->GetChild(u"qzrecord:B"), deep);
  // A nested level's blocks are those of the dictionary's files.
  EXPECT_EQ(deep->DictionaryUsableBlockSize(nxbs8k), d->DictionaryUsableBlockSize(nxbs8k));

  // The renames below cover each refusal: a case-only change, a missing table, an invalid name and
  // a duplicate add.
  TnxTablesDescriptor* tables = d->TablesDescriptor();
  // Renaming to the same spelling is allowed.
  tables->RenameTable(u"gcount", u"gcount");
  expectCode<EnxTablesDescriptorException>([&] { tables->RenameTable(u"gcount", u"GCOUNT"); }, nxErrNameNotUnique,
                                           u"Duplicated table name: GCOUNT");
  expectCode<EnxTablesDescriptorException>([&] { tables->RenameTable(u"none", u"other"); }, nxErrNoSuchTable);
  expectCode<EnxTablesDescriptorException>([&] { tables->RenameTable(u"gcount", u" x"); }, nxErrInvalidTableName);
  expectCode<EnxTablesDescriptorException>([&] { tables->AddTable(u"QZRecord"); }, nxErrNameNotUnique,
                                           u"Duplicated table name: QZRecord");
  // The nested table's constructor checks the name, so the object fails while being made.
  expectCode<EnxNestedTableDescriptorException>(
      [&] { platform::TObject::free(platform::create<TnxNestedTableDescriptor>(nullptr, nxString(u" x"))); },
      nxErrInvalidTableName);
  tables->RenameTable(u"gcount", u"runs");
  EXPECT_EQ(d->GetChild(u"runs"), b);
  platform::TStringList names;
  tables->GetTables(names);
  // The renamed table keeps its place in the list.
  EXPECT_EQ(names.commaText(), u"qzrecord,runs");
  // Every level is checked: an empty nested table has no field.
  expectCode<EnxBaseTableDescriptorException>([&] { d->CheckValid(false); }, nxErrInvalidRecordStruct);
  // Removes B by name, ignoring case, so the check passes again.
  a->TablesDescriptor()->RemoveTable(u"b");
  d->CheckValid(false);
}

// The check gives each table level with memo/BLOB fields a BLOB descriptor
// and with an AutoInc field an auto-increment descriptor, keeping the ones it
// has; a dictionary read from a stream stays as it was stored.
TEST_F(DictionaryStreamTest, CheckGivesBlobAndAutoIncFieldsTheirDescriptors) {
  // Memo and AutoInc fields at the top level, a graphic BLOB in Sub, plain fields in Plain and an
  // own advanced auto-increment descriptor in Counted.
  DictPtr d = newDictionary();
  d->FieldsDescriptor()->AddField(u"ID", u"", nxtAutoInc, 0, 0, false);
  d->FieldsDescriptor()->AddField(u"Note", u"", nxtBlobWideMemo, 0, 0, false);
  TnxNestedTableDescriptor* nested = d->TablesDescriptor()->AddTable(u"Sub");
  nested->FieldsDescriptor()->AddField(u"Pic", u"", nxtBlobGraphic, 0, 0, false);
  TnxNestedTableDescriptor* plain = d->TablesDescriptor()->AddTable(u"Plain");
  plain->FieldsDescriptor()->AddField(u"N", u"", nxtInt32, 0, 0, false);
  TnxNestedTableDescriptor* counted = d->TablesDescriptor()->AddTable(u"Counted");
  counted->FieldsDescriptor()->AddField(u"N", u"", nxtAutoInc, 0, 0, false);
  TnxBaseAutoIncDescriptor* own = counted->AddAutoIncDescriptor(&TnxAdvAutoIncDescriptor::staticClassInfo());
  // Each nested level gets its record descriptor by hand.
  for (TnxNestedTableDescriptor* level : {nested, plain, counted}) level->AddRecordDescriptor();

  DictPtr stored = newDictionary();
  // Written and read without a check, the descriptors stay missing.
  readDict(*stored, writeDict(*d, nxInProcessCopyClientVersion));
  EXPECT_EQ(stored->BlobDescriptor(), nullptr);
  EXPECT_EQ(stored->AutoIncDescriptor(), nullptr);

  // The build check adds what the fields need: a heap BLOB and an auto-increment descriptor at the
  // top, only a BLOB for Sub, nothing for Plain.
  d->CheckValid(true);
  EXPECT_TRUE(platform::objectAs<TnxHeapBlobDescriptor>(d->BlobDescriptor()) != nullptr);
  EXPECT_NE(d->AutoIncDescriptor(), nullptr);
  EXPECT_NE(nested->BlobDescriptor(), nullptr);
  EXPECT_EQ(nested->AutoIncDescriptor(), nullptr);
  EXPECT_EQ(plain->BlobDescriptor(), nullptr);
  EXPECT_EQ(plain->AutoIncDescriptor(), nullptr);
  // Counted keeps its own descriptor instead of getting a new one.
  EXPECT_EQ(counted->AutoIncDescriptor(), own);
  // The descriptors travel with the dictionary.
  readDict(*stored, writeDict(*d, nxInProcessCopyClientVersion));
  EXPECT_TRUE(stored->IsEqual(d.get()));
}

TEST_F(DictionaryStreamTest, KeyLengthsAndBookmarks) {
  DictPtr d = questionBank();
  // Index 0 has an 8-byte key and a 32-byte bookmark: 24 bytes on top of the key.
  EXPECT_EQ(d->tdGetKeyLen(0), 8u);
  EXPECT_EQ(d->tdGetBookmarkSize(0), 32);
  // The question bank has three indexes, so 3 is out of bounds.
  expectCode<EnxBaseTableDescriptorException>([&] { d->tdGetKeyLen(3); }, nxErrInvalidDescNumber,
                                              u"Index out of bounds: 3");
  const std::uint32_t longest = d->MaxKeyLen();
  EXPECT_GT(longest, 8u);
  // The largest bookmark is the longest key plus those 24 bytes.
  EXPECT_EQ(d->MaxBookmarkSize(), static_cast<std::int32_t>(longest) + 24);
  TnxBaseTableDescriptor* runs = d->GetChild(u"gcount");
  // gcount has no index: any number, 99 included, gives the 24 bytes alone, and the longest key is
  // 0.
  EXPECT_EQ(runs->tdGetBookmarkSize(0), 24);
  EXPECT_EQ(runs->tdGetBookmarkSize(99), 24);
  EXPECT_EQ(runs->MaxKeyLen(), 0u);
  // Asking gcount for a key length fails, since it has no index at all.
  expectCode<EnxBaseTableDescriptorException>([&] { runs->tdGetKeyLen(0); }, nxErrInvalidDescNumber);
  d->MakeReadOnly();
  // A read-only dictionary still answers.
  EXPECT_EQ(d->MaxKeyLen(), longest);
}

TEST_F(DictionaryStreamTest, MissingInformationMarkerRefusesABuild) {
  // Puts the marker into the table level's string list, in front of the caching state.
  const Bytes marked = replaceBytes(goldenOneField(47501), B().Str("$CachingState=tcsNone").b,
                                    B().Str("$MissingInformation=True").Str("$CachingState=tcsNone").b);
  DictPtr d = newDictionary();
  readDict(*d, marked);
  EXPECT_TRUE(d->MissingInformation());
  // The build check refuses a dictionary with the marker.
  expectCode<EnxDataDictionaryException>(
      [&] { d->CheckValid(true); }, nxErrUnsupportedDescriptor,
      u"This DataDictionary is missing information which was stripped to make it compatible with an older client "
      u"version and can't be used to restructure or create a table.");
  // A plain check accepts it, and the marker is written again and read back.
  d->CheckValid(false);
  const Bytes again = writeDict(*d, 47501);
  EXPECT_EQ(again, marked) << streamDiff(again, marked);
  DictPtr copy = newDictionary();
  readDict(*copy, again);
  EXPECT_TRUE(copy->MissingInformation());
}

TEST_F(DictionaryStreamTest, ConstraintNamesAreUniquePerTable) {
  DictPtr d = questionBank();
  TnxFieldDescriptor* id = d->FieldsDescriptor()->Fields(0);
  // Constraint names are kept in one register per table, across fields and indexes.
  id->SetConstraintName(u"pk_qbnk");
  TnxIndexDescriptor* index = d->IndicesDescriptor()->Indices(1);
  // Names compare case-insensitively: "PK_QBNK" collides with the field's "pk_qbnk".
  expectCode<EnxBaseTableDescriptorException>([&] { index->SetConstraintName(u"PK_QBNK"); }, nxErrNameNotUnique,
                                              u"Constraint name already in use: \"PK_QBNK\"");
  // Lookup ignores case as well.
  EXPECT_EQ(d->GetConstraintByName(u"PK_qbnk"), id);
  // Nested tables keep their own register.
  d->GetChild(u"qzrecord")->IndicesDescriptor()->Indices(0)->SetConstraintName(u"pk_qbnk");
  // Only one name is in d's register; the nested table's equal name sits in its own register.
  platform::TStringList names;
  d->GetConstraints(names);
  EXPECT_EQ(names.count(), 1);
  EXPECT_TRUE(d->IsFieldDescValid(d->FieldsDescriptor()->Fields(1)));
  DictPtr other = newDictionary();
  TnxIndexDescriptor* foreign = other->IndicesDescriptor()->Indices(0);
  // A foreign index is checked against d's register: valid until it takes a name that d already
  // uses.
  EXPECT_TRUE(d->IsIndexDescValid(foreign));
  foreign->SetConstraintName(u"pk_QBNK");
  EXPECT_FALSE(d->IsIndexDescValid(foreign));
  // An empty name frees the name again.
  id->SetConstraintName(u"");
  EXPECT_EQ(d->GetConstraintByName(u"pk_qbnk"), nullptr);
  EXPECT_TRUE(d->IsIndexDescValid(foreign));
  // The index now takes the freed name.
  index->SetConstraintName(u"pk_qbnk");
  // Names travel with the stream and register again.
  DictPtr copy = newDictionary();
  readDict(*copy, writeDict(*d, 47501));
  // After reading, the name is registered again and points to the copy's own index.
  EXPECT_EQ(copy->GetConstraintByName(u"pk_qbnk"), copy->IndicesDescriptor()->Indices(1));
}

TEST_F(DictionaryStreamTest, ReadOnlyRefusesEveryChange) {
  DictPtr d = questionBank();
  d->CheckValid(true);
  const Bytes stream = writeDict(*d, 47501);
  d->MakeReadOnly();
  TnxBaseTableDescriptor* nested = d->GetChild(u"qzrecord");
  // Changes of every kind, across fields, indexes, tables, custom descriptors, sub-descriptors,
  // assignment, reading and locale.
  const std::function<void()> changes[] = {
      [&] { d->FieldsDescriptor()->AddField(u"X", u"", nxtInt32, 0, 0, false); },
      [&] { d->IndicesDescriptor()->AddIndex(u"X", 0, false, u""); },
      [&] { d->IndicesDescriptor()->RemoveIndex(0); },
      [&] { d->IndicesDescriptor()->SetDefaultIndex(1); },
      [&] { d->TablesDescriptor()->AddTable(u"X"); },
      [&] { d->TablesDescriptor()->RenameTable(u"gcount", u"X"); },
      [&] { nested->FieldsDescriptor()->EnsureValidations(); },
      [&] { d->CustomDescsDescriptor()->AddCustom(u"X"); },
      [&] { d->AddBlobDescriptor(); },
      [&] { d->RemoveInternalIndicesDescriptor(); },
      [&] { d->AddStreamDescriptor(); },
      [&] { d->SetEncryptionEngine(u"X"); },
      [&] { d->AssignOnlyFields(d.get()); },
      [&] { d->Assign(d.get()); },
      [&] { readDict(*d, stream); },
      [&] { d->LocaleDescriptor()->SetLocale(1033); },
  };
  for (std::size_t i = 0; i < std::size(changes); ++i) {
    SCOPED_TRACE(i);
    // Each change is refused with the read-only error.
    expectCode(changes[i], nxErrDictionaryReadOnly);
  }
  EXPECT_EQ(writeDict(*d, 47501), stream);  // a read-only dictionary still writes

  // Duplicate returns an owned raw pointer to a writable copy, freed by hand below.
  TnxDataDictionary* dup = d->Duplicate();
  EXPECT_TRUE(dup->IsEqual(d.get()));
  EXPECT_FALSE(dup->ReadOnly());
  dup->FieldsDescriptor()->AddField(u"X", u"", nxtInt32, 0, 0, false);
  EXPECT_FALSE(dup->IsEqual(d.get()));
  platform::TObject::free(dup);
  // A full reset is the way back.
  d->Clear(false);
  // Clear lifts the read-only state along with the content.
  expectDefaultContent(*d);
}

TEST_F(DictionaryStreamTest, AssignOnlyFieldsKeepsTheShape) {
  DictPtr source = questionBank({.refNr = true});
  // A required flag and a default value on the source, to show that AssignOnlyFields drops both.
  source->FieldsDescriptor()->Fields(1)->fdRequired = true;
  source->FieldsDescriptor()->Fields(0)->AddDefaultValue();
  DictPtr d = newDictionary();
  // The stream descriptor's ID before assigning, compared below.
  const std::int32_t streamID = d->StreamDescriptor()->ID();
  d->AssignOnlyFields(source.get());
  // A table file finds its dictionary through this ID: it must not move.
  ASSERT_NE(d->StreamDescriptor(), nullptr);
  EXPECT_EQ(d->StreamDescriptor()->ID(), streamID);
  // No indices and no internal indices are copied, even from a source with a RefNr field.
  EXPECT_EQ(d->IndicesDescriptor(), nullptr);
  EXPECT_EQ(d->InternalIndicesDescriptor(), nullptr);
  ASSERT_NE(d->LocaleDescriptor(), nullptr);
  // The locale is copied.
  EXPECT_EQ(d->LocaleDescriptor()->Locale(), 1041u);
  ASSERT_EQ(d->FieldsDescriptor()->FieldCount(), source->FieldsDescriptor()->FieldCount());
  EXPECT_FALSE(d->FieldsDescriptor()->Fields(1)->fdRequired);
  EXPECT_EQ(d->FieldsDescriptor()->Fields(0)->DefaultValue(), nullptr);
  // Field 17 keeps its RefNr type.
  EXPECT_EQ(d->FieldsDescriptor()->Fields(17)->fdType, nxtRefNr);
  auto* record = platform::objectAs<TnxHeapRecordDescriptor>(d->RecordDescriptor());
  ASSERT_NE(record, nullptr);
  // The record descriptor, with engine and compression, is copied.
  EXPECT_EQ(record->RecordEngine(), u"Variable");
  ASSERT_NE(record->RecordCompressionDescriptor(), nullptr);
  EXPECT_EQ(record->RecordCompressionDescriptor()->RecordCompressionEngine(), u"Smart");
  TnxBaseTableDescriptor* rec = d->GetChild(u"qzrecord");
  // Nested tables come along with their fields and record descriptors but without indices.
  EXPECT_EQ(rec->FieldsDescriptor()->FieldCount(), 13);
  EXPECT_EQ(rec->IndicesDescriptor(), nullptr);
  EXPECT_NE(platform::objectAs<TnxHeapRecordDescriptor>(rec->RecordDescriptor()), nullptr);
}

TEST_F(DictionaryStreamTest, AssignCopiesThroughTheStream) {
  DictPtr source = questionBank();
  source->_BaseName(u"qbnk");
  source->CheckValid(false);  // the copy is checked after reading
  DictPtr d = newDictionary();
  d->Assign(source.get());
  EXPECT_TRUE(d->IsEqual(source.get()));
  // Assign copies the GUID and base name too.
  EXPECT_EQ(d->Guid(), source->Guid());
  EXPECT_EQ(d->BaseName(), u"qbnk");
  // Lookups from deep items stop at their own table level.
  TnxBaseTableDescriptor* rec = d->GetChild(u"qzrecord");
  // The key of qzrecord's first index reached through the copy.
  TnxKeyFieldDescriptor* key =
      static_cast<TnxCompKeyDescriptor*>(rec->IndicesDescriptor()->Indices(0)->KeyDescriptor())->KeyFields(0);
  // The key field resolves to the nested table's own field 9, not to the dictionary's.
  EXPECT_EQ(key->Field(), rec->FieldsDescriptor()->Fields(9));
  // Asked for a files descriptor, the key field gets the dictionary's.
  EXPECT_EQ(key->GetRelatedDescriptorOfType(TnxFilesDescriptor::staticClassInfo()), d->FilesDescriptor());
}

}  // namespace

namespace {

// ---------------------------------------------------------------- mutated streams

// Reads aStream into a new dictionary: either it reads and passes the check,
// or it fails with an engine code and leaves the default content.
void readMutated(const Bytes& aStream, const DictPtr& aFresh, int& aRead, int& aRefused) {
  // A new dictionary for each stream, so each read starts from the default content.
  DictPtr d = newDictionary();
  try {
    readDict(*d, aStream);
  } catch (const EnxBaseException&) {
    ++aRefused;
    // A refused read must leave the default content: equal to the fresh dictionary, version 3 and
    // no fields; the failure message lists each part for diagnosis.
    if (!d->IsEqual(aFresh.get()) || d->Version() != 3 || d->FieldsDescriptor()->FieldCount() != 0)
      ADD_FAILURE() << "a failed read left content behind: " << d->IsEqual(aFresh.get()) << " " << d->Version()
                    << " " << d->FieldsDescriptor()->FieldCount() << " " << d->RecordDescriptor() << " "
                    << d->LocaleDescriptor() << " " << d->TablesDescriptor()->TableCount() << " "
                    << d->CustomDescsDescriptor()->CustomCount() << " " << d->IndicesDescriptor()->IndexCount() << " "
                    << d->InternalIndicesDescriptor() << " " << d->FilesDescriptor()->FileCount() << " "
                    << (d->CachingState() == aFresh->CachingState()) << " "
                    << d->FilesDescriptor()->IsEqual(aFresh->FilesDescriptor()) << " "
                    << d->StreamDescriptor()->IsEqual(aFresh->StreamDescriptor()) << " "
                    << d->IndicesDescriptor()->IsEqual(aFresh->IndicesDescriptor());
    return;
  } catch (const std::exception& e) {
    ADD_FAILURE() << "not an engine failure: " << e.what();
    return;
  }
  ++aRead;
  // A stream that reads must also pass the plain check.
  d->CheckValid(false);
  try {
    // Writing may fail only with an engine exception.
    writeDict(*d, 47501);
  } catch (const EnxBaseException&) {
    // A dictionary may hold what cannot be written; it must say so cleanly.
  }
}

// Five bases: the question bank with validations for 47501 and 30899, with RefNr for 47501,
// without own locale in the old layout, and the version-1 stream.
std::vector<Bytes> fuzzBases() {
  std::vector<Bytes> bases;
  DictPtr plain = questionBank();
  plain->FieldsDescriptor()->Fields(0)->EnsureValidations()->AddValidation(
      u"Range", &TnxMinMaxValidationDescriptor::staticClassInfo());
  plain->FieldsDescriptor()->EnsureValidations()->AddValidation(u"Check",
                                                                 &TnxSqlCheckValidationDescriptor::staticClassInfo());
  plain->CheckValid(true);
  bases.push_back(writeDict(*plain, 47501));
  bases.push_back(writeDict(*plain, 30899));
  DictPtr withRef = questionBank({.refNr = true});
  withRef->CheckValid(true);
  bases.push_back(writeDict(*withRef, 47501));
  DictPtr old = questionBank({.ownLocale = false});
  old->CheckValid(true);
  bases.push_back(writeDict(*old, 19999));
  bases.push_back(versionOneStream());
  return bases;
}

TEST_F(DictionaryStreamTest, MutatedQuestionBankStreams) {
  const DictPtr fresh = newDictionary();
  const std::vector<Bytes> bases = fuzzBases();
  // A fixed seed, so every run makes the same mutations.
  std::mt19937 rng(20260420);
  // A uniform pick from 0 to n - 1.
  const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  int read = 0, refused = 0;
  for (const Bytes& base : bases) {
    for (int round = 0; round < 300; ++round) {
      Bytes m = base;
      // The round number chooses the mutation: flip, cut, insert, or change the byte after a 2.
      switch (round % 4) {
        case 0:  // flip bytes
          // One to three bytes are XORed with 1 to 255, so each chosen byte does change.
          for (int k = 0; k < 1 + round % 3; ++k) m[pick(m.size())] ^= static_cast<std::uint8_t>(1 + pick(255));
          break;
        case 1:  // cut
          // Cuts to a length from 0 up to one byte short of the whole.
          m.resize(pick(m.size()));
          break;
        case 2: {  // insert bytes
          const std::size_t at = pick(m.size());
          // Inserts one to eight random bytes at a random place.
          Bytes extra(1 + pick(8));
          for (auto& x : extra) x = static_cast<std::uint8_t>(pick(256));
          m.insert(m.begin() + static_cast<std::ptrdiff_t>(at), extra.begin(), extra.end());
          break;
        }
        default: {  // a small integer changed to another small one
          std::vector<std::size_t> ints;
          // Collects every position holding a 2, then replaces the byte after one of them with a
          // random value.
          for (std::size_t i = 0; i + 1 < m.size(); ++i)
            if (m[i] == 2) ints.push_back(i);
          m[ints[pick(ints.size())] + 1] = static_cast<std::uint8_t>(pick(256));
          break;
        }
      }
      readMutated(m, fresh, read, refused);
      // Stops at the first failure.
      if (HasFailure()) return;
    }
  }
  // Both outcomes occur: the mutations reach past the first bytes.
  EXPECT_GT(read, 0);
  EXPECT_GT(refused, 0);
}

TEST_F(DictionaryStreamTest, ChangedRecordLengthsInTheStream) {
  const DictPtr fresh = newDictionary();
  DictPtr d = questionBank();
  d->CheckValid(true);
  const Bytes base = writeDict(*d, 47501);
  // LRL and NB as the build left them.
  const std::int32_t lrl = d->FieldsDescriptor()->fsdLogRecLen, nb = d->FieldsDescriptor()->fsdLogRecLenAlign;
  // The bytes LRL, NB, false and the indices ident mark where the field section ends; the
  // assertion makes sure they are found.
  const Bytes at = B().Int(lrl).Int(nb).Bool(false).Ident("IndicesDescriptor").b;
  ASSERT_NE(std::search(base.begin(), base.end(), at.begin(), at.end()), base.end());
  // Zero, negative, off-by-one, swapped and extreme values for LRL and NB.
  const std::pair<std::int32_t, std::int32_t> changes[] = {
      {0, nb},        {lrl, 0},       {-1, nb},          {lrl, -1},         {lrl + 1, nb},
      {lrl, nb + 4},  {lrl, nb - 1},  {INT32_MAX, nb},   {lrl, INT32_MAX},  {INT32_MIN, INT32_MIN},
      {lrl - 1, nb},  {nb, lrl},      {INT32_MAX - 1, INT32_MAX - 1},
  };
  int read = 0, refused = 0;
  for (const auto& [newLrl, newNb] : changes) {
    SCOPED_TRACE(std::to_string(newLrl) + "/" + std::to_string(newNb));
    readMutated(replaceBytes(base, at, B().Int(newLrl).Int(newNb).Bool(false).Ident("IndicesDescriptor").b), fresh,
                read, refused);
  }
  // Every case either reads or is refused with an engine error; any other outcome is not counted,
  // so the sum falls short.
  EXPECT_EQ(read + refused, static_cast<int>(std::size(changes)));
}

}  // namespace

namespace {

// Aborts the run when the guarded work hangs.
class Watchdog {
 public:
  // The thread waits up to aLimit for wFinished, and the predicate also covers a finish that came
  // before the wait began. On timeout it prints and aborts the whole process.
  explicit Watchdog(std::chrono::seconds aLimit)
      : wThread([this, aLimit] {
          std::unique_lock lock(wMutex);
          if (!wDone.wait_for(lock, aLimit, [this] { return wFinished; })) {
            std::fprintf(stderr, "watchdog: the test hangs\n");
            std::abort();
          }
        }) {}
  // Sets the flag under the mutex, wakes the thread and joins it, so the destructor returns only
  // after the thread has ended.
  ~Watchdog() {
    {
      std::lock_guard lock(wMutex);
      wFinished = true;
    }
    wDone.notify_all();
    wThread.join();
  }
  // Copying is deleted; the running thread captures this.
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::mutex wMutex;
  std::condition_variable wDone;
  bool wFinished = false;
  // Declared last, so the mutex, condition and flag are made before the thread starts using them.
  std::thread wThread;
};

TEST_F(DictionaryStreamTest, ReadOnlyDictionaryWrittenByManyThreads) {
  // Built and made read-only; the expected bytes of both clients are written once, before the
  // threads start.
  DictPtr d = questionBank({.refNr = true});
  d->CheckValid(true);
  d->MakeReadOnly();
  const Bytes expected = writeDict(*d, 47501);
  const Bytes old = writeDict(*d, 30899);
  // Aborts if the threads have not finished within 60 seconds.
  Watchdog watchdog(std::chrono::seconds(60));
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  // Four threads, 50 writes each, alternating clients by the parity of t + i, so both versions are
  // written at the same time.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        const bool current = (t + i) % 2 == 0;
        // Mismatches are counted through an atomic, since all threads update the same counter.
        if (writeDict(*d, current ? 47501 : 30899) != (current ? expected : old)) ++mismatches;
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST_F(DictionaryStreamTest, AReadOnlyDictionaryWritesWhatAWritableOneWrites) {
  DictPtr d = questionBank({.refNr = true});
  d->CheckValid(true);
  const Bytes current = writeDict(*d, 47501);
  const Bytes old = writeDict(*d, 30899);
  d->MakeReadOnly();
  for (int round = 0; round < 2; ++round) {
    // Repeated writes of the read-only dictionary match the bytes it wrote before MakeReadOnly.
    EXPECT_EQ(writeDict(*d, 47501), current);
    EXPECT_EQ(writeDict(*d, 30899), old);
  }
  // The counter and the base name may change while read-only: the next
  // write shows them as a writable copy does.
  d->SetCurrentID(d->CurrentID() + 5);
  // The counter (raised by 5) and the base name can still change on a read-only dictionary.
  d->_BaseName(u"renamed");
  DictPtr copy(d->Duplicate());
  // The writable duplicate gets the same counter and name, so its stream is the reference.
  copy->SetCurrentID(d->CurrentID());
  copy->_BaseName(d->BaseName());
  const Bytes changed = writeDict(*copy, 47501);
  EXPECT_NE(changed, current);
  // Written twice to show the change stays and is not written only once.
  EXPECT_EQ(writeDict(*d, 47501), changed);
  EXPECT_EQ(writeDict(*d, 47501), changed);
}

TEST_F(DictionaryStreamTest, ReadingReplacesTheInternalIndices) {
  DictPtr d = questionBank({.refNr = true});
  // With RefNr the question bank has internal indices before the read.
  ASSERT_NE(d->InternalIndicesDescriptor(), nullptr);
  DictPtr plain = questionBank();
  plain->CheckValid(true);
  // A stream without internal indices removes them rather than keeping the old ones, leaving a
  // dictionary equal to the plain one.
  readDict(*d, writeDict(*plain, 47501));
  EXPECT_EQ(d->InternalIndicesDescriptor(), nullptr);
  EXPECT_TRUE(d->IsEqual(plain.get()));
}

}  // namespace
