// Full-text descriptors: the question bank's full-text schema through a
// dictionary round trip, hub naming and numbering, renumbering on field and
// index changes, token indexes with their B*-trees and keys, and streams.
#include <gtest/gtest.h>

#include <algorithm>

#include "nxllBde.h"
#include "nxllUtils.h"
#include "nxsdDataDictionaryFulltext.h"
#include "nxsdQuestionBank.h"
#include "nxsdTestSupport.h"

namespace {

using namespace nxsdtest;

// Field numbers of KEYWORD (6) and QUEST_STATE (7) in the question bank; the round trip confirms
// them through the names that field extractors take by default.
constexpr std::int32_t kKeyword = 6;
constexpr std::int32_t kQuestState = 7;

// Deleter that releases an object through platform::TObject::free, so a std::unique_ptr can own
// descriptors made by platform::create.
struct ObjectFree {
  void operator()(platform::TObject* aObject) const { platform::TObject::free(aObject); }
};
template <class T>
using FulltextOwned = std::unique_ptr<T, ObjectFree>;

// Writes one descriptor on its own, not inside a dictionary, for the given client version (47501
// unless stated) and returns the bytes.
template <class T>
Bytes fulltextSave(T& aItem, std::int32_t aClient = 47501) {
  TnxMemoryStream s;
  {
    // The writer lives in an inner scope, so it is gone before bytesOf reads the stream.
    TnxWriter w(s);
    aItem.SaveToWriter(w, aClient);
    // Pushes the writer's buffered bytes into s; the returned bytes must hold everything
    // SaveToWriter produced.
    w.FlushBuffer();
  }
  return bytesOf(s);
}

// Loads a descriptor from bytes made by fulltextSave, replacing what it held.
template <class T>
void fulltextLoad(T& aItem, const Bytes& b) {
  TnxMemoryStream s;
  s.WriteBuffer(b.data(), static_cast<std::int32_t>(b.size()));
  // WriteBuffer leaves the position at the end; rewinding lets the reader start at the first byte
  // instead of finding nothing left.
  s.SetPosition(0);
  TnxReader r(s);
  aItem.LoadFromReader(r);
}

class FulltextTest : public ::testing::Test {
 protected:
  // Each test gets a freshly built question bank with base name "qbnk", so full names such as
  // "qbnk:qzrecord" and hub numbers start from a known state.
  void SetUp() override {
    nxllUtilsInitialize();
    nxsdDataDictionaryInitialize(std::span<const nxString>());
    d = questionBank();
    d->_BaseName(u"qbnk");
  }
  void TearDown() override {
    // The dictionary is freed before the dictionary and utility units are finalized, in reverse
    // order of their set-up.
    d.reset();
    nxsdDataDictionaryFinalize();
    nxllUtilsFinalize();
  }

  // The location field LOC (nxtAutoInc) with the unique index ByLoc (number 3,
  // after the sequential access index, ID and ByCategory).
  void AddLocation() {
    // Appended as the last field, so existing field numbers such as kKeyword stay valid.
    d->FieldsDescriptor()->AddField(u"LOC", u"", nxtAutoInc, 0, 0, false);
    // idNone allows no duplicates, which makes ByLoc unique; an auto-increment unique index is
    // what AddFulltextIndex accepts as a location.
    TnxIndexDescriptor* index = d->EnsureIndicesDescriptor()->AddIndex(u"ByLoc", 0, idNone, u"");
    // The new index gets a composite key, and LOC becomes its only key field.
    static_cast<TnxCompKeyDescriptor*>(index->KeyDescriptor())->Add(nxString(u"LOC"));
  }
  TnxFulltextDescriptor* Fulltext() {
    // Returns the existing fulltext descriptor when there is one, so repeated calls yield the same
    // object; Body and the tests rely on this.
    if (TnxFulltextDescriptor* found = nxFindFulltextDescriptor(d.get())) return found;
    // Registers the descriptor as a custom descriptor under nxFulltextDescriptorName, which is
    // where nxFindFulltextDescriptor looks for it.
    return static_cast<TnxFulltextDescriptor*>(
        d->CustomDescsDescriptor()->AddCustom(nxFulltextDescriptorName, &TnxFulltextDescriptor::staticClassInfo()));
  }
  TnxFulltextIndexDescriptor* Body() {
    // The location index must exist first: without it AddFulltextIndex fails with "Invalid
    // location index (-1)".
    AddLocation();
    return Fulltext()->AddFulltextIndex(u"Body");
  }

  // Dictionary under test, rebuilt in SetUp and released in TearDown.
  DictPtr d;
};

TEST_F(FulltextTest, QuestionBankFulltextRoundTrip) {
  // A plain question bank has no fulltext descriptor until Fulltext() adds one.
  EXPECT_EQ(nxFindFulltextDescriptor(d.get()), nullptr);
  TnxFulltextIndexDescriptor* body = Body();
  TnxFulltextDescriptor* ft = Fulltext();
  // 3 because ByLoc is appended after the sequential access index (0), ID (1) and ByCategory (2).
  EXPECT_EQ(body->LocationIndexNumber(), 3);
  EXPECT_EQ(body->LocationIndex()->Name(), u"ByLoc");
  body->AddFieldTokenExtractor(kQuestState);
  body->AddFieldTokenExtractor(kKeyword);
  // A field extractor added without a name takes the field's name.
  EXPECT_EQ(body->fidGetTokenExtractorName(0), u"QUEST_STATE");
  EXPECT_EQ(body->fidGetTokenExtractor(1)->Name(), u"KEYWORD");
  // Each filter's class comes from the class info passed in, and filters keep the order in which
  // they were added: Split 0, Lower 1, Compose 2, Replace 3.
  body->AddTokenFilter(u"Split", &TnxCategorySeparatorTokenFilterDescriptor::staticClassInfo());
  body->AddTokenFilter(u"Lower", &TnxLowercaseLocaleMappingTokenFilterDescriptor::staticClassInfo());
  body->AddTokenFilter(u"Compose", &TnxPreComposeFoldStringTokenFilterDescriptor::staticClassInfo());
  auto* replace = static_cast<TnxStringReplaceTokenFilterDescriptor*>(
      body->AddTokenFilter(u"Replace", &TnxStringReplaceTokenFilterDescriptor::staticClassInfo()));
  // Each item has an old pattern, a new pattern, a replace kind and an ignore-case flag; all three
  // kinds appear, so the stream must carry each one.
  replace->AddItem(u"ｱ", u"ア", srkAll, false);
  replace->AddItem(u"colour", u"color", srkOne, true);
  replace->AddItem(u"DB", u"データベース", srkWhole, true);
  // An empty name becomes "Default".
  auto* tokens = static_cast<TnxBitArrayTokenIndexDescriptor*>(body->AddTokenIndex(u""));
  EXPECT_EQ(tokens->Name(), u"Default");
  tokens->AddIndex(0);
  tokens->AddReverseIndex(0);
  // Neither the storage handler nor the BLOB descriptor exists before the build check;
  // CheckValid(true) creates both.
  EXPECT_EQ(tokens->BitArrayStorageHandler(), nullptr);
  EXPECT_EQ(ft->BlobDescriptor(), nullptr);

  // The build check creates the B*-trees, the storage handler and the heap BLOB descriptor checked
  // below.
  d->CheckValid(true);
  ASSERT_NE(tokens->BitArrayStorageHandler(), nullptr);
  EXPECT_TRUE(tokens->BitArrayStorageHandler()->is<TnxSimpleBitArrayStorageHandlerDescriptor>());
  ASSERT_NE(ft->BlobDescriptor(), nullptr);
  EXPECT_TRUE(ft->BlobDescriptor()->is<TnxHeapBlobDescriptor>());
  EXPECT_EQ(ft->BlobDescriptor()->HeaderSection(), "Fulltext$Blob");
  // Both fulltext sub-descriptors have their own header sections in the dictionary stream.
  EXPECT_EQ(ft->IndicesDescriptor()->HeaderSection(), "Fulltext$Indices");
  // Two B*-trees: the token index's forward index and its reverse index.
  ASSERT_EQ(ft->IndicesDescriptor()->IndexCount(), 2);
  // B*-tree names join the fulltext index name and the token index name with '$'; the reverse one
  // adds "$Reverse".
  EXPECT_EQ(tokens->IndexDescriptor()->Name(), u"Body$Default");
  EXPECT_EQ(tokens->ReverseIndexDescriptor()->Name(), u"Body$Default$Reverse");
  // The two keys differ only in their Reverse flag.
  EXPECT_FALSE(static_cast<TnxBitArrayTokenKeyDescriptor*>(tokens->IndexDescriptor()->KeyDescriptor())->Reverse());
  EXPECT_TRUE(
      static_cast<TnxBitArrayTokenKeyDescriptor*>(tokens->ReverseIndexDescriptor()->KeyDescriptor())->Reverse());

  const Bytes written = writeDict(*d, 47501);
  // The category set goes into the stream raw, after its version.
  const Bytes raw = B().Int(1).Raw({0x00, 0x0E, 0xE0, 0x03, 0x00, 0x30, 0x20}).b;
  // The category set must appear in the written bytes exactly as built, right after its version.
  EXPECT_NE(std::search(written.begin(), written.end(), raw.begin(), raw.end()), written.end());
  DictPtr back = newDictionary();
  readDict(*back, written);
  // Equality is checked in both directions, from each side.
  EXPECT_TRUE(back->IsEqual(d.get()));
  EXPECT_TRUE(d->IsEqual(back.get()));
  const Bytes again = writeDict(*back, 47501);
  // Writing the read copy gives the same bytes, so reading neither loses nor adds anything.
  EXPECT_EQ(again, written) << streamDiff(again, written);

  TnxFulltextDescriptor* ft2 = nxFindFulltextDescriptor(back.get());
  ASSERT_NE(ft2, nullptr);
  TnxFulltextIndexDescriptor* body2 = ft2->FulltextIndex(0);
  EXPECT_EQ(body2->Name(), u"Body");
  // Filter order survives the stream: Replace, added fourth, is still at position 3.
  EXPECT_EQ(body2->fidGetTokenFilterName(3), u"Replace");
  const auto& set = static_cast<TnxCategorySeparatorTokenFilterDescriptor*>(body2->fidGetTokenFilter(0))
                        ->SeparatorCategories();
  // The first seven bytes of the separator set match the ones expected in the stream.
  EXPECT_EQ(Bytes(set.Bits, set.Bits + 7), (Bytes{0x00, 0x0E, 0xE0, 0x03, 0x00, 0x30, 0x20}));
  const auto* replace2 = static_cast<TnxStringReplaceTokenFilterDescriptor*>(body2->fidGetTokenFilter(3));
  EXPECT_EQ(replace2->Items(), replace->Items());
  auto* tokens2 = static_cast<TnxBitArrayTokenIndexDescriptor*>(body2->fidGetTokenIndex(0));
  // The read copy has a storage handler too.
  EXPECT_NE(tokens2->BitArrayStorageHandler(), nullptr);
  EXPECT_EQ(tokens2->IndexDescriptor()->Name(), u"Body$Default");
  // Read-only: every change is refused.
  back->MakeReadOnly();
  // After MakeReadOnly, changes to members deep inside the dictionary are refused as well, not
  // only changes on the dictionary itself.
  expectCode([&] { body2->AddTokenFilter(u"More"); }, nxErrDictionaryReadOnly);
  expectCode([&] { tokens2->SetMaxTokenSize(10); }, nxErrDictionaryReadOnly);
}

TEST_F(FulltextTest, FulltextIndexNamesAndLocationIndex) {
  TnxFulltextDescriptor* ft = Fulltext();
  // ID is nxtInt32 and not unique; made unique it is still no location.
  d->IndicesDescriptor()->Indices(1)->SetDups(idNone);
  // ID, though now unique, is refused as a location; the error names -1, the number
  // AddFulltextIndex picked when none was given.
  expectCode<EnxFulltextIndexDescriptorException>([&] { ft->AddFulltextIndex(u""); }, nxErrInvalidDesc,
                                                  u"Invalid location index (-1)");
  // A refused add leaves no fulltext index behind.
  EXPECT_EQ(ft->FulltextIndexCount(), 0);

  AddLocation();
  EXPECT_EQ(ft->AddFulltextIndex(u"")->Name(), u"Default");
  // Names compare case-insensitively: a second "" (also "Default") and "DEFAULT" both collide with
  // "Default".
  expectCode([&] { ft->AddFulltextIndex(u""); }, nxErrNameNotUnique);
  expectCode([&] { ft->AddFulltextIndex(u"DEFAULT"); }, nxErrNameNotUnique);
  // A name with a leading space is invalid, not trimmed.
  expectCode([&] { ft->AddFulltextIndex(u" Body"); }, nxErrInvalidName);
  // An explicit location index is checked as well: index 1 (ID) is refused by number.
  expectCode([&] { ft->AddFulltextIndex(u"Other", nullptr, 1); }, nxErrInvalidDesc, u"Invalid location index (1)");
  EXPECT_EQ(ft->FulltextIndexCount(), 1);
  // Removal by name ignores case too.
  ft->RemoveFulltextIndex(u"default");
  EXPECT_EQ(ft->FulltextIndexCount(), 0);
}

TEST_F(FulltextTest, HubNamesAndNumbers) {
  TnxFulltextIndexDescriptor* body = Body();
  // Extractors: no default name; filters and token indexes: "Default".
  expectCode<EnxTokenExtractorHubDescriptorException>([&] { body->AddTokenExtractor(u""); }, nxErrInvalidName);
  // Unlike extractors, a filter given an empty name is named "Default", and a second "default"
  // collides with it.
  EXPECT_EQ(body->AddTokenFilter(u"")->Name(), u"Default");
  expectCode<EnxTokenFilterHubDescriptorException>([&] { body->AddTokenFilter(u"default"); }, nxErrNameNotUnique);
  EXPECT_EQ(body->AddTokenIndex(u"")->Name(), u"Default");
  // The filter hub of a fulltext index is numbered 0.
  EXPECT_EQ(body->TokenFilterHub()->Number(), 0);

  // Field 2 of the question bank is NUMBER, so the extractor takes that name.
  EXPECT_EQ(body->AddFieldTokenExtractor(2)->Name(), u"NUMBER");
  // A given name is trimmed: "  Cat " is stored as "Cat".
  EXPECT_EQ(body->AddFieldTokenExtractor(3, u"  Cat ")->Name(), u"Cat");
  // Without a name the hub looks up the field to name the extractor and fails itself; with a name
  // the extractor fails when it takes the field number. Each raises its own exception class.
  expectCode<EnxTokenExtractorHubDescriptorException>([&] { body->AddFieldTokenExtractor(99); },
                                                      nxErrInvalidDescNumber, u"Invalid field number: 99");
  expectCode<EnxFieldTokenExtractorDescriptorException>([&] { body->AddFieldTokenExtractor(99, u"Far"); },
                                                        nxErrInvalidDescNumber);
  // Only NUMBER and Cat remain, so the failed extractor was removed again.
  EXPECT_EQ(body->TokenExtractorCount(), 2);  // the failed one is gone again
  body->AddFieldTokenExtractor(kKeyword);

  // Removing the second of three renumbers the third.
  body->RemoveTokenExtractor(1);
  // KEYWORD moved from position 2 to 1, and its Number follows its position.
  ASSERT_EQ(body->TokenExtractorCount(), 2);
  auto* third = body->fidGetTokenExtractor(1);
  EXPECT_EQ(third->Number(), 1);
  EXPECT_EQ(third->Name(), u"KEYWORD");
  // Removal by name ignores case.
  body->RemoveTokenExtractor(u"keyword");
  // 7 is past the last position, so nothing is removed and no error is raised.
  body->RemoveTokenExtractor(7);  // outside: nothing
  EXPECT_EQ(body->TokenExtractorCount(), 1);
  // -1 does not count as out of range here: it gives the extractor hub itself.
  EXPECT_EQ(body->fidGetTokenExtractor(-1), body->TokenExtractorHub());

  // Nested hubs and an extractor's own filters.
  TnxTokenExtractorHubDescriptor* nested = body->AddTokenExtractorHub(u"Nested");
  // A nested hub takes field extractors and filters of its own, just as the fulltext index's
  // top-level hub does.
  nested->AddFieldTokenExtractor(kQuestState);
  EXPECT_EQ(nested->tehdGetTokenExtractor(0)->Name(), u"QUEST_STATE");
  EXPECT_EQ(nested->AddTokenFilter(u"")->Name(), u"Default");
  EXPECT_EQ(nested->TokenFilterCount(), 1);
}

TEST_F(FulltextTest, FieldExtractorsFollowFieldChanges) {
  TnxFulltextIndexDescriptor* body = Body();
  // The extractor keeps its field by number, so moving or removing fields must renumber it.
  auto* keyword = static_cast<TnxFieldTokenExtractorDescriptor*>(body->AddFieldTokenExtractor(kKeyword));
  TnxFieldsDescriptor* fields = d->FieldsDescriptor();
  // Field 10 moves to the front, so every field from 0 to 9 shifts up by one: KEYWORD goes from 6
  // to 7.
  fields->MoveField(10, 0);  // from behind it to the front
  EXPECT_EQ(keyword->FieldNumber(), kKeyword + 1);
  EXPECT_EQ(keyword->Field()->Name(), u"KEYWORD");
  // Moving the extractor's own field carries the number along: 7 becomes 12.
  fields->MoveField(kKeyword + 1, 12);
  EXPECT_EQ(keyword->FieldNumber(), 12);
  // Field 0 goes to 10: fields 1 to 10 shift down, and 12 lies outside that range.
  fields->MoveField(0, 10);  // both in front: no change
  EXPECT_EQ(keyword->FieldNumber(), 12);
  // Field 0 goes to 15: fields 1 to 15 shift down one, so 12 becomes 11.
  fields->MoveField(0, 15);  // from in front to behind it
  EXPECT_EQ(keyword->FieldNumber(), 11);
  // The index ByCategory vetoes the removal too; subscribers are asked in address order, so either may
  // answer first: the extractor's own veto is asked of it directly.
  const std::int32_t count = fields->FieldCount();
  // The removal is refused, and the message is the index's veto, since ByCategory also uses
  // KEYWORD; the field count is unchanged.
  expectCode<EnxBaseException>([&] { fields->RemoveField(11); }, nxErrObjectInUse,
                               u"Cannot remove field KEYWORD because it is still referenced by an index");
  EXPECT_EQ(fields->FieldCount(), count);
  // The extractor's own veto, asked directly: a removal (true) of field 11, the one it uses, is
  // refused with the same text.
  expectCode<EnxFieldTokenExtractorDescriptorException>(
      [&] { keyword->HandleFieldChange(true, 11, -1); }, nxErrObjectInUse,
      u"Cannot remove field KEYWORD because it is still referenced by an index");
  // A refused removal leaves the extractor's number as it was.
  EXPECT_EQ(keyword->FieldNumber(), 11);
  // Removing a field in front of it shifts the extractor down one: 11 becomes 10.
  fields->RemoveField(1);
  EXPECT_EQ(keyword->FieldNumber(), 10);
  EXPECT_EQ(keyword->Field()->Name(), u"KEYWORD");
  // An unset extractor stays unset.
  auto* unset = static_cast<TnxFieldTokenExtractorDescriptor*>(body->AddTokenExtractor(u"Unset"));
  // -1 means unset, and inserting a field in front does not turn it into a real number.
  fields->InsertFieldAt(0, u"FIRST", u"", nxtInt32, 0, 0, false);
  EXPECT_EQ(unset->FieldNumber(), -1);
  // Only the check catches an unset field extractor.
  expectCode([&] { body->CheckValid(false); }, nxErrInvalidDescNumber, u"Invalid field number: -1");
}

TEST_F(FulltextTest, LocationIndexFollowsIndexChanges) {
  // Body adds ByLoc as index 3, the location index.
  TnxFulltextIndexDescriptor* body = Body();
  TnxMainIndicesDescriptor* indices = d->IndicesDescriptor();
  // Moving the location index itself carries its number from 3 to 0.
  indices->MoveIndex(3, 0);
  EXPECT_EQ(body->LocationIndexNumber(), 0);
  // Inserting in front shifts it to 1.
  indices->InsertIndexAt(0, u"Front", 0, idAll, u"");
  EXPECT_EQ(body->LocationIndexNumber(), 1);
  // The location index cannot be removed while a fulltext index refers to it; the count stays at 5
  // (four indexes plus Front).
  expectCode<EnxFulltextIndexDescriptorException>(
      [&] { indices->RemoveIndex(1); }, nxErrObjectInUse,
      u"Cannot remove index ByLoc because it is still referenced by a fulltext index");
  EXPECT_EQ(indices->IndexCount(), 5);
  // Removing an index in front shifts the reference back down to 0.
  indices->RemoveIndex(0);
  EXPECT_EQ(body->LocationIndexNumber(), 0);
  EXPECT_EQ(body->LocationIndex()->Name(), u"ByLoc");
}

TEST_F(FulltextTest, FilterStreamsAndEquality) {
  TnxFulltextIndexDescriptor* body = Body();
  // AddTokenFilter without a class info makes a wide-char separator filter, as this cast and the
  // stream check below depend on.
  auto* space = static_cast<TnxWideCharSeparatorTokenFilterDescriptor*>(body->AddTokenFilter(u"Space"));
  auto* dot = static_cast<TnxWideCharSeparatorTokenFilterDescriptor*>(body->AddTokenFilter(u"Dot"));
  dot->SetSeparatorChar(u'。');
  dot->SetSeparatorDistance(3);
  // Separator char and distance are left out of IsEqual, so filters with different values still
  // compare equal.
  EXPECT_TRUE(space->IsEqual(dot));  // filters compare as items only
  auto* custom = static_cast<TnxCustomLocaleMappingTokenFilterDescriptor*>(
      body->AddTokenFilter(u"Custom", &TnxCustomLocaleMappingTokenFilterDescriptor::staticClassInfo()));
  // Flag values are stored as given; the stream must carry them unchanged, the high bit included.
  custom->SetFlags(0x80000200u);
  auto* fold = static_cast<TnxCustomFoldStringTokenFilterDescriptor*>(
      body->AddTokenFilter(u"Fold", &TnxCustomFoldStringTokenFilterDescriptor::staticClassInfo()));
  fold->SetFlags(0x60);
  // Built-in locale mapping and fold filters start with fixed flags, 512 and 64 here, read through
  // their base classes.
  EXPECT_EQ(static_cast<TnxBaseLocaleMappingTokenFilterDescriptor*>(
                body->AddTokenFilter(u"Upper", &TnxUppercaseLocaleMappingTokenFilterDescriptor::staticClassInfo()))
                ->Flags(),
            512u);
  EXPECT_EQ(static_cast<TnxBaseFoldStringTokenFilterDescriptor*>(
                body->AddTokenFilter(u"Decompose", &TnxDecomposeFoldStringTokenFilterDescriptor::staticClassInfo()))
                ->Flags(),
            64u);

  const Bytes hub = fulltextSave(*body->TokenFilterHub());
  // A hub with no owner; ObjectFree releases it at the end of the test.
  FulltextOwned<TnxTokenFilterHubDescriptor> copy(platform::create<TnxTokenFilterHubDescriptor>(nullptr));
  fulltextLoad(*copy, hub);
  // All six filters come back in order: Space, Dot, Custom, Fold, Upper, Decompose.
  ASSERT_EQ(copy->TokenFilterCount(), 6);
  auto* dot2 = static_cast<TnxWideCharSeparatorTokenFilterDescriptor*>(copy->tfhdGetTokenFilter(1));
  EXPECT_EQ(dot2->SeparatorChar(), u'。');
  EXPECT_EQ(dot2->SeparatorDistance(), 3);
  EXPECT_EQ(static_cast<TnxCustomLocaleMappingTokenFilterDescriptor*>(copy->tfhdGetTokenFilter(2))->Flags(),
            0x80000200u);
  EXPECT_EQ(static_cast<TnxCustomFoldStringTokenFilterDescriptor*>(copy->tfhdGetTokenFilter(3))->Flags(), 0x60u);
  EXPECT_EQ(copy->tfhdGetTokenFilterName(5), u"Decompose");
  // Writing the loaded copy again gives the same bytes.
  EXPECT_EQ(fulltextSave(*copy), hub);
}

TEST_F(FulltextTest, StringReplaceItems) {
  FulltextOwned<TnxStringReplaceTokenFilterDescriptor> f(platform::create<TnxStringReplaceTokenFilterDescriptor>(nullptr));
  // AddItem returns the new item's position.
  EXPECT_EQ(f->AddItem(u"a", u"b", srkWhole, false), 0);
  EXPECT_EQ(f->AddItem(u"c", u"d", srkOne, true), 1);
  EXPECT_EQ(f->AddItem(u"e", u"f", srkAll, false), 2);
  // Items are a, c, e before the move; afterwards the old patterns read e at 0 and a at 2, so c
  // stays at 1.
  f->MoveItem(0, 2);
  EXPECT_EQ(f->srtfdGetOldPattern(0), u"e");
  EXPECT_EQ(f->srtfdGetOldPattern(2), u"a");
  // Item 1 (old pattern c) now has new pattern D and no longer ignores case.
  f->srtfdSetNewPattern(1, u"D");
  f->srtfdSetIgnoreCase(1, false);
  // Removing e leaves c at 0 (kind srkOne, new pattern D) and a at 1.
  f->RemoveItem(0);
  ASSERT_EQ(f->ItemCount(), 2);
  EXPECT_EQ(f->srtfdGetNewPattern(0), u"D");
  EXPECT_EQ(f->srtfdGetReplaceKind(0), srkOne);
  // With two items, -1 and 2 are both out of range.
  for (std::int32_t bad : {-1, 2}) {
    try {
      f->srtfdGetOldPattern(bad);
      ADD_FAILURE() << bad;
    } catch (const EnxStringReplaceTokenFilterDescriptorException& e) {
      // These bounds errors carry error code 0, and the message names the bad position.
      EXPECT_EQ(e.ErrorCode(), 0);
      EXPECT_NE(e.Message().find(u"Index out of bounds: " + platform::fromUtf8(std::to_string(bad))), nxString::npos)
          << platform::toUtf8(e.Message());
    }
  }
  // A stream's items replace the present ones exactly.
  const Bytes b = fulltextSave(*f);
  // g starts with an item of its own, so the test shows that loading replaces items rather than
  // appending them.
  FulltextOwned<TnxStringReplaceTokenFilterDescriptor> g(platform::create<TnxStringReplaceTokenFilterDescriptor>(nullptr));
  g->AddItem(u"x", u"y", srkAll, true);
  fulltextLoad(*g, b);
  EXPECT_EQ(g->Items(), f->Items());
}

TEST_F(FulltextTest, HubStreamsAreChecked) {
  TnxFulltextIndexDescriptor* body = Body();
  body->AddTokenFilter(u"One");
  auto* two = static_cast<TnxBaseTokenFilterDescriptor*>(body->AddTokenFilter(u"Two"));
  // A valid stream of a hub with two filters, One and Two, kept for the patched variants and the
  // final load.
  const Bytes good = fulltextSave(*body->TokenFilterHub());

  // A member whose number is not its position.
  two->SetNumber(5);
  // Written with Two numbered 5 at position 1.
  const Bytes misnumbered = fulltextSave(*body->TokenFilterHub());
  // Restores the number so the hub compared at the end is valid again.
  two->SetNumber(1);
  FulltextOwned<TnxTokenFilterHubDescriptor> hub(platform::create<TnxTokenFilterHubDescriptor>(nullptr));
  // A member whose number does not match its position makes the stream incompatible.
  expectCode([&] { fulltextLoad(*hub, misnumbered); }, nxErrIncompatibleStream);

  // An unknown member class.
  Bytes unknown = good;
  // Both names have the same length, so the string's length prefix and all later bytes stay in
  // place; only the class lookup fails.
  const std::string from = "TnxWideCharSeparatorTokenFilterDescriptor";
  const std::string to = "TnxWideCharSeparatorTokenFilterDescriptoX";
  auto at = std::search(unknown.begin(), unknown.end(), from.begin(), from.end());
  ASSERT_NE(at, unknown.end());
  // The first occurrence of the class name is overwritten in place.
  std::copy(to.begin(), to.end(), at);
  expectCode<EnxTokenFilterHubDescriptorException>(
      [&] { fulltextLoad(*hub, unknown); }, nxErrUnsupportedDescriptor,
      u"TokenFilterDescriptor class is not supported: TnxWideCharSeparatorTokenFilterDescriptoX");

  // The same hub object, after two failed loads, still loads a good stream completely.
  fulltextLoad(*hub, good);
  EXPECT_EQ(hub->TokenFilterCount(), 2);
  EXPECT_TRUE(hub->IsEqual(body->TokenFilterHub()));
}

TEST_F(FulltextTest, BitArrayTokenIndexStream) {
  FulltextOwned<TnxBitArrayTokenIndexDescriptor> index(platform::create<TnxBitArrayTokenIndexDescriptor>(nullptr));
  // Expected bytes of the token index's empty filter hub, nested inside the token index stream.
  const auto filterHub = [] {
    return B().Item(0).Int(1).Int(1).Int(1).Int(0).Int(1).Int(1).Int(1).ListBegin().ListEnd();
  };
  // The expected stream of a new bit-array token index, with only the max token size varying.
  const auto stream = [&](std::int32_t aSize) {
    return B().Item(0).Int(1).Int(1).Int(1).Int(0).Int(1).Add(filterHub().b).Int(1).Int(aSize).Bool(false)
        .Bool(true).Bool(false).b;
  };
  // A new token index writes max token size 20.
  EXPECT_EQ(fulltextSave(*index), stream(20));

  // The setter clamps; a stream must hold a size a key can carry.
  const struct {
    std::int32_t set, kept;
  } clamps[] = {{0, 1}, {-7, 1}, {1, 1}, {1024, 1024}, {5000, 1024}};
  for (const auto& c : clamps) {
    index->SetMaxTokenSize(c.set);
    EXPECT_EQ(index->MaxTokenSize(), c.kept) << c.set;
  }
  // 1024, the upper bound, is accepted from a stream.
  fulltextLoad(*index, stream(1024));
  EXPECT_EQ(index->MaxTokenSize(), 1024);
  // A stream is not clamped like the setter: any size outside 1..1024 makes it incompatible.
  for (std::int32_t bad : {0, -1, 1025, 0x7FFFFFFF})
    expectCode<EnxBitArrayTokenIndexDescriptorException>([&] { fulltextLoad(*index, stream(bad)); },
                                                         nxErrIncompatibleStream);
}

TEST_F(FulltextTest, TokenKeyLengthsAndStreams) {
  FulltextOwned<TnxBitArrayTokenKeyDescriptor> bit(platform::create<TnxBitArrayTokenKeyDescriptor>(nullptr));
  FulltextOwned<TnxMainIndexTokenKeyDescriptor> main(platform::create<TnxMainIndexTokenKeyDescriptor>(nullptr));
  // Base key lengths: 44 for a bit-array token key, 2 more with PerFieldIndex; 42 for a main-index
  // token key, 4 more with the location.
  EXPECT_EQ(bit->KeyLen(), 44u);
  bit->SetPerFieldIndex(true);
  EXPECT_EQ(bit->KeyLen(), 46u);
  EXPECT_EQ(main->KeyLen(), 42u);
  main->SetIncludeLocation(true);
  EXPECT_EQ(main->KeyLen(), 46u);
  // Neither kind of token key accepts nulls.
  EXPECT_FALSE(bit->CanContainNulls());
  EXPECT_FALSE(main->CanContainNulls());
  // No key has a negative size.
  bit->SetMaxTokenSize(-3);
  EXPECT_EQ(bit->KeyLen(), 0xFFFFFFFFu);

  // Version 2 only with the location, and only for clients from 20700.
  main->SetMaxTokenSize(30);
  // The values written into the stream below: token size 30, locale 1041, flags 1.
  main->SetLocale(1041);
  main->SetFlags(1);
  const Bytes base = B().Item(0).Ident("BKD").Int(1).Bool(false).b;
  // With the location included, the key writes version 2 followed by the include-location flag.
  EXPECT_EQ(fulltextSave(*main), B().Add(base).Int(2).Int(30).Int(1041).Int(1).Bool(true).b);
  // A client below 20700 cannot take version 2, so the write is refused instead of dropping the
  // location.
  expectCode<EnxFilesDescriptorException>([&] { fulltextSave(*main, 20699); }, nxErrIncompatibleVersion);
  FulltextOwned<TnxMainIndexTokenKeyDescriptor> copy(platform::create<TnxMainIndexTokenKeyDescriptor>(nullptr));
  // A version-2 stream loads into an equal key.
  fulltextLoad(*copy, fulltextSave(*main));
  EXPECT_TRUE(copy->IsEqual(main.get()));
  main->SetIncludeLocation(false);
  // Without the location, version 1 is written even for client 20000, and it has no
  // include-location flag.
  const Bytes v1 = fulltextSave(*main, 20000);
  EXPECT_EQ(v1, B().Add(base).Int(1).Int(30).Int(1041).Int(1).b);
  // Loading version 1 into a copy that held the location clears IncludeLocation.
  fulltextLoad(*copy, v1);
  EXPECT_FALSE(copy->IncludeLocation());
  EXPECT_TRUE(copy->IsEqual(main.get()));
  // Version 3 is unknown and refused.
  expectCode<EnxMainIndexTokenKeyDescriptorException>(
      [&] { fulltextLoad(*copy, B().Add(base).Int(3).Int(30).Int(0).Int(0).b); }, nxErrIncompatibleStream);
}

TEST_F(FulltextTest, BitArrayIndexesFollowTheTokenIndex) {
  TnxFulltextIndexDescriptor* body = Body();
  auto* tokens = static_cast<TnxBitArrayTokenIndexDescriptor*>(body->AddTokenIndex(u"Words"));
  tokens->SetMaxTokenSize(12);
  tokens->SetPerFieldIndex(true);
  // Adding the index and the reverse index creates their B*-trees in the fulltext descriptor's
  // list right away, before any check.
  tokens->AddIndex(0);
  tokens->AddReverseIndex(0);
  TnxTokenIndicesDescriptor* list = Fulltext()->IndicesDescriptor();
  ASSERT_EQ(list->IndexCount(), 2);
  EXPECT_EQ(list->Indices(1)->Name(), u"Body$Words$Reverse");
  // Token B*-trees allow no duplicates.
  EXPECT_EQ(list->Indices(0)->Dups(), idNone);
  auto key = [&](std::int32_t i) { return static_cast<TnxBitArrayTokenKeyDescriptor*>(list->Indices(i)->KeyDescriptor()); };
  // The table's locale 1041 reached both keys when they were made.
  for (std::int32_t i : {0, 1}) {
    // Max token size and PerFieldIndex set on the token index were copied into both keys.
    EXPECT_EQ(key(i)->MaxTokenSize(), 12);
    EXPECT_TRUE(key(i)->PerFieldIndex());
    EXPECT_EQ(key(i)->Locale(), 1041u);
  }
  // A locale of the token index's own, and changed settings, reach both keys.
  TnxLocaleDescriptor* locale = tokens->AddLocaleDescriptor();
  // An own locale descriptor takes precedence over the table's locale for this token index.
  locale->SetLocale(1033);
  // Setting a flag makes locale->Flags() non-zero, so comparing key flags below cannot pass by 0
  // equalling 0.
  locale->SetIgnoreKanaType(true);
  tokens->SetMaxTokenSize(30);
  tokens->SetPerFieldIndex(false);
  // Clears the reverse key's flag by hand; the check below must set it again.
  key(1)->SetReverse(false);
  // The check pushes the token index's locale, flags, size and per-field setting into both keys
  // and restores each key's Reverse flag.
  tokens->CheckValid(false);
  for (std::int32_t i : {0, 1}) {
    EXPECT_EQ(key(i)->Locale(), 1033u);
    EXPECT_EQ(key(i)->Flags(), locale->Flags());
    EXPECT_EQ(key(i)->MaxTokenSize(), 30);
    EXPECT_FALSE(key(i)->PerFieldIndex());
    EXPECT_EQ(key(i)->Reverse(), i == 1);
  }
  EXPECT_NE(locale->Flags(), 0u);

  // An index whose key is no bit-array token key is refused.
  list->RemoveIndex(u"Body$Words$Reverse");
  // Same name, but the new index has a default key that is no bit-array token key.
  list->AddIndex(u"Body$Words$Reverse", 0, idNone, u"");
  // The check refuses it instead of taking over the foreign key.
  expectCode<EnxBitArrayTokenIndexDescriptorException>([&] { tokens->CheckValid(false); }, nxErrInvalidDesc);
  tokens->RemoveReverseIndex();
  EXPECT_EQ(tokens->ReverseIndexDescriptor(), nullptr);

  // Destroying the token index removes its B*-trees.
  body->AddTokenIndex(u"Other");
  // Other's forward B*-tree joins the list; Words still has its forward tree, so the count is 2.
  static_cast<TnxBitArrayTokenIndexDescriptor*>(body->fidGetTokenIndex(1))->AddIndex(0);
  EXPECT_EQ(list->IndexCount(), 2);
  // Removal by name ignores case, and removing the token index also deletes its B*-trees from the
  // list.
  body->RemoveTokenIndex(u"words");
  ASSERT_EQ(list->IndexCount(), 1);
  EXPECT_EQ(list->Indices(0)->Name(), u"Body$Other");
  // Other moved from 1 to 0 and was renumbered.
  EXPECT_EQ(body->fidGetTokenIndex(0)->Number(), 0);
  // An emptied list leaves a dictionary that is valid and reads back.
  body->RemoveTokenIndex(0);
  // Removing the last token index empties the list.
  EXPECT_EQ(list->IndexCount(), 0);
  // An empty token index list passes the check and survives a write and a read.
  EXPECT_NO_THROW(d->CheckValid(false));
  DictPtr back = newDictionary();
  readDict(*back, writeDict(*d, 47501));
  EXPECT_TRUE(back->IsEqual(d.get()));
}

TEST_F(FulltextTest, MainIndexTokenIndex) {
  TnxFulltextIndexDescriptor* body = Body();
  TnxMainIndicesDescriptor* indices = d->IndicesDescriptor();
  // Appended after ByLoc, so Tokens is main index 4, with a main-index token key.
  indices->AddIndex(u"Tokens", 0, idAll, u"", &TnxMainIndexTokenKeyDescriptor::staticClassInfo());
  auto* tokens = static_cast<TnxMainIndexTokenIndexDescriptor*>(
      body->AddTokenIndex(u"Main", &TnxMainIndexTokenIndexDescriptor::staticClassInfo()));
  // A new main-index token index refers to no index (-1) and ignores case by default.
  EXPECT_EQ(tokens->MainIndexNumber(), -1);
  EXPECT_TRUE(tokens->IgnoreCase());
  // An unset main index fails the check.
  expectCode<EnxMainIndexTokenIndexDescriptorException>([&] { tokens->CheckValid(false); }, nxErrNoSuchIndex);
  // There is no index 5.
  expectCode<EnxMainIndexTokenIndexDescriptorException>([&] { tokens->SetMainIndexNumber(5); }, nxErrNoSuchIndex);
  // Index 0 is the sequential access index, whose key is a ref key, so it is refused.
  expectCode<EnxMainIndexTokenIndexDescriptorException>([&] { tokens->SetMainIndexNumber(0); }, nxErrInvalidDesc,
                                                        u"Index must use a TnxMainIndexTokenIndexKeyDescriptor");
  tokens->SetMainIndexNumber(4);
  // The key whose locale and flags the token index sets on each check.
  auto* key = static_cast<TnxMainIndexTokenKeyDescriptor*>(tokens->MainIndex()->KeyDescriptor());

  // The table's locale with NORM_IGNORECASE added.
  d->LocaleDescriptor()->SetIgnoreWidth(true);
  // The check copies the table's locale into the key.
  tokens->CheckValid(false);
  EXPECT_EQ(key->Locale(), 1041u);
  // With IgnoreCase on, the key's flags are the table's flags plus 1; this holds because the
  // table's flags do not already contain that bit.
  EXPECT_EQ(key->Flags(), d->LocaleDescriptor()->Flags() + 1);
  tokens->SetIgnoreCase(false);
  // With IgnoreCase off, the check writes the table's flags unchanged.
  tokens->CheckValid(false);
  EXPECT_EQ(key->Flags(), d->LocaleDescriptor()->Flags());

  // The reference follows moves; the index cannot be removed.
  indices->MoveIndex(4, 0);
  // Tokens moved from 4 to 0; ByLoc moved from 3 to 4, and the location reference followed it.
  EXPECT_EQ(tokens->MainIndexNumber(), 0);
  EXPECT_EQ(body->LocationIndexNumber(), 4);
  // An index used by a main-index token index cannot be removed either.
  expectCode<EnxMainIndexTokenIndexDescriptorException>(
      [&] { indices->RemoveIndex(0); }, nxErrObjectInUse,
      u"Cannot remove index Tokens because it is still referenced by a fulltext index");
  EXPECT_EQ(tokens->MainIndex()->Name(), u"Tokens");

  // Equality compares the number, not IgnoreCase.
  auto* other = static_cast<TnxMainIndexTokenIndexDescriptor*>(
      body->AddTokenIndex(u"Other", &TnxMainIndexTokenIndexDescriptor::staticClassInfo()));
  // Same main index, same IgnoreCase; IsEqual looks only at the number, so this would compare
  // equal even with different IgnoreCase values.
  other->SetMainIndexNumber(0);
  other->SetIgnoreCase(true);
  EXPECT_TRUE(other->IsEqual(tokens));
}

// A token index with a locale of its own (1033 on a 1041 table): its keys
// keep that locale when the dictionary is read back and checked again, for
// both kinds of token index.
TEST_F(FulltextTest, TokenIndexOwnLocaleSurvivesTheStream) {
  // Body adds ByLoc as index 3, so Tokens below becomes index 4.
  TnxFulltextIndexDescriptor* body = Body();
  d->IndicesDescriptor()->AddIndex(u"Tokens", 0, idAll, u"", &TnxMainIndexTokenKeyDescriptor::staticClassInfo());
  auto* main = static_cast<TnxMainIndexTokenIndexDescriptor*>(
      body->AddTokenIndex(u"Main", &TnxMainIndexTokenIndexDescriptor::staticClassInfo()));
  main->SetMainIndexNumber(4);
  main->AddLocaleDescriptor()->SetLocale(1033);
  auto* bits = static_cast<TnxBitArrayTokenIndexDescriptor*>(body->AddTokenIndex(u"Words"));
  bits->AddIndex(0);
  bits->AddReverseIndex(0);
  bits->AddLocaleDescriptor()->SetLocale(1033);
  // Builds the B*-trees and sets every key from the token indexes' own locales.
  d->CheckValid(true);

  // Collects key locales in a fixed order: the Tokens main-index key first, then each fulltext
  // B*-tree key in list order.
  const auto keyLocales = [](TnxDataDictionary& aDict) {
    std::vector<std::uint32_t> r;
    r.push_back(static_cast<TnxMainIndexTokenKeyDescriptor*>(
                    aDict.IndicesDescriptor()->GetDescriptorFromName(u"Tokens")->KeyDescriptor())
                    ->Locale());
    TnxTokenIndicesDescriptor* list = nxFindFulltextDescriptor(&aDict)->IndicesDescriptor();
    for (std::int32_t i = 0; i < list->IndexCount(); ++i)
      r.push_back(static_cast<TnxBitArrayTokenKeyDescriptor*>(list->Indices(i)->KeyDescriptor())->Locale());
    return r;
  };
  const std::vector<std::uint32_t> built = keyLocales(*d);
  // Three keys: Tokens, then the forward and reverse B*-trees of Words.
  EXPECT_EQ(built, (std::vector<std::uint32_t>{1033, 1033, 1033}));
  const Bytes stream = writeDict(*d, 47501);
  DictPtr back = newDictionary();
  readDict(*back, stream);
  EXPECT_EQ(keyLocales(*back), built);
  // Reading changes nothing stored: the ID counter stays, the stream is the same.
  EXPECT_EQ(back->CurrentID(), d->CurrentID());
  // Writing the read copy gives the same bytes, so reading neither drew IDs nor changed any key.
  EXPECT_EQ(writeDict(*back, 47501), stream);
  TnxFulltextDescriptor* backFulltext = nxFindFulltextDescriptor(back.get());
  // The fulltext index is looked up by name in the read copy instead of being assumed at position
  // 0.
  TnxFulltextIndexDescriptor* backBody = backFulltext->FulltextIndex(backFulltext->GetFulltextIndexFromName(u"Body"));
  ASSERT_NE(backBody, nullptr);
  for (std::int32_t i = 0; i < 2; ++i) {
    // Both token indexes of the read copy still use their own 1033 locale.
    TnxLocaleDescriptor* used = backBody->fidGetTokenIndex(i)->UsedLocaleDescriptor();
    ASSERT_NE(used, nullptr);
    EXPECT_EQ(used->Locale(), 1033u);
  }
  // Checked again, also for a build, the keys stay as they were built.
  back->CheckValid(false);
  // Neither a plain check nor a build check changes the keys of the read copy.
  back->CheckValid(true);
  EXPECT_EQ(keyLocales(*back), built);
  // The same table without the own locales keeps the table's.
  main->RemoveLocaleDescriptor();
  // With the own locales removed, the build falls back to the table's locale, 1041, for all three
  // keys.
  bits->RemoveLocaleDescriptor();
  d->CheckValid(true);
  DictPtr plain = newDictionary();
  readDict(*plain, writeDict(*d, 47501));
  EXPECT_EQ(keyLocales(*plain), (std::vector<std::uint32_t>{1041, 1041, 1041}));
}

TEST_F(FulltextTest, StorageHandlerIsNotStoredAndTakesNoID) {
  TnxFulltextIndexDescriptor* body = Body();
  auto* tokens = static_cast<TnxBitArrayTokenIndexDescriptor*>(body->AddTokenIndex(u""));
  tokens->AddIndex(0);
  // The check creates the storage handler.
  d->CheckValid(false);
  // The ID counter after the first check, compared below.
  const std::int32_t counter = d->CurrentID();
  tokens->RemoveBitArrayStorageHandler();
  // The check makes a new storage handler after the removal.
  tokens->CheckValid(false);
  ASSERT_NE(tokens->BitArrayStorageHandler(), nullptr);
  // Making the handler draws no ID: the counter is unchanged and the handler's ID is 0, which
  // matches it never being written to the stream.
  EXPECT_EQ(d->CurrentID(), counter);
  EXPECT_EQ(tokens->BitArrayStorageHandler()->ID(), 0);
}

}  // namespace
