/*
 * Exercises the dictionary's field descriptors, the fields descriptor that lays fields out in a
 * record buffer, the default-value and locale parts, and the storage-engine descriptors tied to a
 * files descriptor. Helpers write an item into a memory stream and read bytes back. Tests can
 * therefore compare the exact bytes written for a given client number with expected bytes, and
 * check round trips. A test dictionary hands out item IDs, a version, a read-only switch and its
 * files, and the items created under it consult it. Every test initialises the utility and
 * dictionary units before its body and finalises them after.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "nxllBde.h"
#include "nxsdTestSupport.h"
#include "nxllException.h"
#include "nxllUtils.h"
#include "nxsdDataDictionary.h"
#include "plString.h"

namespace {

using nxsdtest::B;
using nxsdtest::Bytes;


// Runs f against a writer on a fresh memory stream and returns every byte it produced. FlushBuffer
// is called and the writer's scope ends before Memory and Size are read, so bytes still buffered
// in the writer reach the stream first.
template <class F>
Bytes written(F&& f) {
  TnxMemoryStream s;
  {
    TnxWriter w(s);
    f(w);
    w.FlushBuffer();
  }
  const auto* p = static_cast<const std::uint8_t*>(s.Memory());
  return Bytes(p, p + s.Size());
}

// Writes one item as it would be sent to the given client number. The client number picks which
// stream form the item writes, or whether it refuses with nxErrIncompatibleVersion.
template <class Item>
Bytes fieldSave(Item& aItem, std::int32_t aClient) {
  return written([&](TnxWriter& w) { aItem.SaveToWriter(w, aClient); });
}

// Copies the bytes into a memory stream and rewinds to position 0 before the reader is built,
// because WriteBuffer leaves the position at the end. The stream and reader exist only while f
// runs, so f must not keep them.
template <class F>
void fieldReading(const Bytes& b, F&& f) {
  TnxMemoryStream s;
  s.WriteBuffer(b.data(), static_cast<std::int32_t>(b.size()));
  s.SetPosition(0);
  TnxReader r(s);
  f(r);
}

using nxsdtest::expectCode;

// Owner of the fields under test: IDs and read-only like a data dictionary.
class FieldTestDictionary : public TnxDictionaryItem {
  PL_CLASS_INFO_DECL()
 public:
  // Has no parent, so it is the root that fields and descriptors under test ask for IDs, the
  // dictionary version and the read-only state.
  FieldTestDictionary() : TnxDictionaryItem(nullptr) {}
  bool IsDataDictionary() const override { return true; }
  // The pre-increment makes the first ID handed out 1, since nextID starts at 0.
  std::int32_t NextItemID() override { return ++nextID; }
  // Tests set readOnly to check that changes made through owned items raise
  // nxErrDictionaryReadOnly.
  void CheckReadOnly() override {
    if (readOnly) throw EnxDataDictionaryException(nxErrDictionaryReadOnly);
  }
  // Starts at 4; one test sets it to 1 to see the older rule for where the null bitmap starts.
  std::int32_t DictionaryVersion() const override { return version; }
  // Answers with its files like a table does.
  bool FindRelatedDescriptorOfType(const platform::ClassInfo& aType, TnxDictionaryItem*& aDescriptor,
                                   TnxDictionaryItem* aFrom) override {
    // An item looking for a descriptor of a type that files inherits from gets files directly,
    // when files is set. Any other request goes to the base lookup.
    if (files && files->inheritsFrom(aType)) {
      aDescriptor = files;
      return true;
    }
    return TnxDictionaryItem::FindRelatedDescriptorOfType(aType, aDescriptor, aFrom);
  }
  // Not owned here; StorageTest sets it in SetUp and clears it before freeing the files
  // descriptor.
  TnxDictionaryItem* files = nullptr;
  bool readOnly = false;
  std::int32_t nextID = 0;
  std::int32_t version = 4;
};
PL_CLASS_INFO_IMPL(FieldTestDictionary, TnxDictionaryItem, "FieldTestDictionary", nullptr)

using Field = TnxFieldDescriptor;

// Builds a field with an empty description. aParent may be nullptr for a field with no dictionary,
// which the tests use when no IDs or read-only checks are needed.
Field* newField(TnxPersistent* aParent, const nxString& aName, TnxFieldType aType, std::int32_t aUnits = 0,
                std::int32_t aDecPl = 0, bool aRequired = false) {
  return platform::create<Field>(aParent, aName, nxString(), aType, aUnits, aDecPl, aRequired);
}

using FieldPtr = TnxOwned<Field>;

class FieldDescriptorTest : public ::testing::Test {
 protected:
  // Both units are initialised before any descriptor is created and finalised in reverse order in
  // TearDown.
  void SetUp() override {
    nxllUtilsInitialize();
    nxsdDataDictionaryInitialize(std::span<const nxString>());
  }
  void TearDown() override {
    nxsdDataDictionaryFinalize();
    nxllUtilsFinalize();
    // Clears the stripped-information flag, which saving a RefNr field for an older client sets,
    // so it cannot carry over into the next test.
    nxsdSetStrippedInformation(false);
  }
};

// ------------------------------------------------------------ set-up, check

TEST_F(FieldDescriptorTest, CreationNormalisesAndChecksTheName) {
  // A Char field created with 5 units comes back with 1 unit and length 1, and the lower-case copy
  // of the name is filled in.
  FieldPtr ch(newField(nullptr, u"Flag", nxtChar, 5));
  EXPECT_EQ(ch->fdUnits, 1);
  EXPECT_EQ(ch->fdLength, 1);
  EXPECT_EQ(ch->fdNameLowerCase, u"flag");
  EXPECT_NO_THROW(ch->CheckValid(false));
  // AutoInc drops the required flag given at creation.
  FieldPtr ai(newField(nullptr, u"Id", nxtAutoInc, 0, 0, true));
  EXPECT_FALSE(ai->fdRequired);
  // An empty name, a leading space and a semicolon are each refused at creation with
  // nxErrInvalidFieldName.
  for (const nxString& bad : {nxString(), nxString(u" lead"), nxString(u"a;b")})
    expectCode<EnxFieldDescriptorException>([&] { newField(nullptr, bad, nxtInt32); }, nxErrInvalidFieldName);
}

TEST_F(FieldDescriptorTest, CheckReportsTheFirstWrongSetting) {
  // Each case spoils one setting of a freshly made Char field. It expects a message naming that
  // setting, the field number and name, and the expected and found values.
  struct Case {
    void (*spoil)(Field&);
    std::u16string text;
  } cases[] = {
      {[](Field& f) { f.fdLength = 2; }, u"fdLength is wrong for field 0 (Flag). Expected 1 found 2."},
      {[](Field& f) { f.fdUnits = 3; }, u"fdUnits is wrong for field 0 (Flag). Expected 1 found 3."},
      {[](Field& f) { f.fdDecPl = 2; }, u"fdDecPl is wrong for field 0 (Flag). Expected 0 found 2."},
  };
  for (const Case& c : cases) {
    FieldPtr f(newField(nullptr, u"Flag", nxtChar, 5));
    c.spoil(*f);
    expectCode<EnxFieldDescriptorException>([&] { f->CheckValid(false); }, nxErrInvalidRecordStruct, c.text);
  }
  // Setting required by hand on an AutoInc field is caught by the check, although creation would
  // have cleared it.
  FieldPtr ai(newField(nullptr, u"Id", nxtAutoInc));
  ai->fdRequired = true;
  expectCode<EnxFieldDescriptorException>([&] { ai->CheckValid(false); }, nxErrInvalidRecordStruct,
                                          u"fdRequired is wrong for field 0 (Id). Expected False found True.");
  // Interval fields can be created but fail the check, and a WideString with 0 units fails on its
  // units.
  FieldPtr iv(newField(nullptr, u"Span", nxtInterval));
  expectCode<EnxFieldDescriptorException>([&] { iv->CheckValid(false); }, nxErrInvalidFieldDesc,
                                          u"Interval is not supported as a field type");
  FieldPtr s(newField(nullptr, u"Title", nxtWideString, 0));
  expectCode<EnxFieldDescriptorException>([&] { s->CheckValid(false); }, nxErrInvalidFieldDesc, u"Units must be > 0");
}

TEST_F(FieldDescriptorTest, FieldReadWithWrongLengthFailsItsCheck) {
  FieldPtr f(newField(nullptr, u"Flag", nxtChar, 5));
  // The stream gives the Char field a length of 2. LoadFromReader takes the value as stored, and
  // only CheckValid reports the mismatch with the expected length of 1.
  const Bytes stream = B().Item(0).Int(3).Int(0).Int(2).Bool(false).Bool(false).Int(1).Bool(false).Bool(false).b;
  fieldReading(stream, [&](TnxReader& r) { f->LoadFromReader(r); });
  EXPECT_EQ(f->fdLength, 2);
  expectCode<EnxFieldDescriptorException>([&] { f->CheckValid(false); }, nxErrInvalidRecordStruct,
                                          u"Expected 1 found 2.");
}

// The expected text is the bracketed number, the name and the type, followed by units for sized
// types and by units and decimal places for FmtBCD. Int32 shows no size although 10 units are
// given.
TEST_F(FieldDescriptorTest, ToStringNamesTypeAndSize) {
  struct Case {
    TnxFieldType type;
    std::int32_t units, decPl, number;
    std::u16string text;
  } cases[] = {
      {nxtWideString, 20, 0, 0, u"[0] Title - WideString(20)"},
      {nxtFmtBCD, 10, 2, 3, u"[3] Title - FmtBCD(10,2)"},
      {nxtInt32, 10, 0, 1, u"[1] Title - Int32"},
      {nxtByteArray, 16, 0, 2, u"[2] Title - ByteArray(16)"},
  };
  for (const Case& c : cases) {
    FieldPtr f(newField(nullptr, u"Title", c.type, c.units, c.decPl));
    f->fdNumber = c.number;
    EXPECT_EQ(f->ToString(), c.text);
  }
}

TEST_F(FieldDescriptorTest, FieldInterfaceAnswersTheUsedLocale) {
  FieldTestDictionary dd;
  FieldPtr f(newField(&dd, u"Title", nxtWideString, 20));
  // The field answers the field interface that filters use. Its locale is nullptr until the field
  // gets its own locale descriptor.
  TnxIntfPtr<InxFieldDescriptor> intf = nxSupports<InxFieldDescriptor>(f.get());
  ASSERT_TRUE(intf);
  EXPECT_EQ(intf->GetFieldName(), u"Title");
  EXPECT_EQ(intf->GetFieldType(), nxtWideString);
  EXPECT_EQ(intf->GetFieldUnits(), 20);
  EXPECT_EQ(intf->GetFieldLocaleDescriptor(), nullptr);
  TnxLocaleDescriptor* own = f->AddLocaleDescriptor();
  // With a storage code page override of 1252, the interface reports the field's own descriptor
  // and that descriptor's StorageCodepage.
  own->SetOverrideStorageCodepage(1252);
  EXPECT_EQ(intf->GetFieldLocaleDescriptor(), own);
  EXPECT_EQ(intf->GetFieldStorageCodePage(), own->StorageCodepage());
}

// ------------------------------------------------------------ buffers

TEST_F(FieldDescriptorTest, BufferAsVariantZeroesOnNullAndOnFailure) {
  // The buffer starts non-zero so the test can see the null write clear all four bytes.
  FieldPtr f(newField(nullptr, u"Qty", nxtInt32, 10));
  std::uint8_t buf[4] = {1, 2, 3, 4};
  f->fdSetBufferAsVariant(buf, platform::Variant::null());
  EXPECT_EQ(Bytes(buf, buf + 4), Bytes(4, 0));
  // 258 is 0x0102, stored low byte first as 2, 1, 0, 0 and read back as 258. A nullptr buffer
  // reads as null.
  f->fdSetBufferAsVariant(buf, platform::Variant(258));
  EXPECT_EQ(Bytes(buf, buf + 4), (Bytes{2, 1, 0, 0}));
  EXPECT_EQ(f->fdGetBufferAsVariant(buf).toInt32(), 258);
  EXPECT_TRUE(f->fdGetBufferAsVariant(nullptr).isNull());
  // Text that does not convert to Int32 throws, and the buffer, which held 258, is left all zeros.
  EXPECT_ANY_THROW(f->fdSetBufferAsVariant(buf, platform::Variant(u"not a number")));
  EXPECT_EQ(Bytes(buf, buf + 4), Bytes(4, 0));
}

// ------------------------------------------------------------ defaults

TEST_F(FieldDescriptorTest, DefaultClassesRefuseFieldTypes) {
  // Adding a date-time default to an Int32 field succeeds. Only CheckValid refuses the pair, with
  // a message naming the class and the type.
  FieldTestDictionary dd;
  FieldPtr i32(newField(&dd, u"Qty", nxtInt32, 10));
  i32->AddDefaultValue(&TnxCurrentDateTimeDefaultValueDescriptor::staticClassInfo());
  expectCode<EnxBaseDefaultValueDescriptorException>(
      [&] { i32->CheckValid(false); }, nxErrInvalidFieldDesc,
      u"\"TnxCurrentDateTimeDefaultValueDescriptor\" is not supported for field type \"nxtInt32\"");
  struct Case {
    const platform::ClassInfo* cls;
    TnxFieldType good, bad;
  } cases[] = {
      {&TnxCurrentDateTimeDefaultValueDescriptor::staticClassInfo(), nxtDate, nxtInt32},
      {&TnxCurrentUserDefaultValueDescriptor::staticClassInfo(), nxtNullString, nxtGuid},
      {&TnxAutoGuidDefaultValueDescriptor::staticClassInfo(), nxtGuid, nxtWideString},
      {&TnxEmptyDefaultValueDescriptor::staticClassInfo(), nxtInt64, nxtDateTime},
      {&TnxNextLSNDefaultValueDescriptor::staticClassInfo(), nxtInt64, nxtInt32},
      {&TnxConstDefaultValueDescriptor::staticClassInfo(), nxtDateTime, nxtBlob},
  };
  // Each default class is added to a field of a type it supports, which passes the check, and to a
  // field of a type it does not support, which fails it.
  for (const Case& c : cases) {
    FieldPtr good(newField(&dd, u"G", c.good, 10));
    good->AddDefaultValue(c.cls);
    EXPECT_NO_THROW(good->CheckValid(false)) << c.cls->name;
    FieldPtr bad(newField(&dd, u"B", c.bad, 10));
    // Blob types are skipped before AddDefaultValue, because a blob field refuses any default as
    // soon as one is added, as checked below. The bad field is still created and freed by its
    // FieldPtr.
    if (nxFieldTypeIn(c.bad, nxBlobFieldTypes)) continue;
    bad->AddDefaultValue(c.cls);
    expectCode<EnxBaseDefaultValueDescriptorException>([&] { bad->CheckValid(false); }, nxErrInvalidFieldDesc);
  }
  // A BLOB field takes no default of any class, at creation.
  FieldPtr blob(newField(&dd, u"Doc", nxtBlob));
  expectCode<EnxBaseDefaultValueDescriptorException>(
      [&] { blob->AddDefaultValue(&TnxEmptyDefaultValueDescriptor::staticClassInfo()); }, nxErrInvalidFieldDesc,
      u"is not supported for field type \"nxtBlob\"");
  // The overload without a class, which adds a constant default in later tests, is refused too,
  // and no default is left on the field.
  expectCode<EnxBaseDefaultValueDescriptorException>([&] { blob->AddDefaultValue(); }, nxErrInvalidFieldDesc);
  EXPECT_EQ(blob->DefaultValue(), nullptr);
}

TEST_F(FieldDescriptorTest, NextLsnDefaultKeepsItsFixedSettings) {
  FieldPtr f(newField(nullptr, u"Lsn", nxtInt64));
  // This class ignores the setters for OverwriteNonNull, ApplyOnInsert and ApplyAt, so overwrite,
  // apply on insert and server side stay. Only ApplyOnModify can be changed.
  auto* d = f->AddDefaultValue(&TnxNextLSNDefaultValueDescriptor::staticClassInfo());
  d->SetOverwriteNonNull(false);
  d->SetApplyOnInsert(false);
  d->SetApplyAt(nxApplyAtBit(aaClient));
  EXPECT_TRUE(d->OverwriteNonNull());
  EXPECT_TRUE(d->ApplyOnInsert());
  EXPECT_EQ(d->ApplyAt(), nxApplyAtBit(aaServer));
  d->SetApplyOnModify(false);
  EXPECT_FALSE(d->ApplyOnModify());
  // Kept when the field becomes a cache copy; other defaults go.
  f->MakeFieldCacheable();
  EXPECT_EQ(f->DefaultValue(), d);
  FieldPtr g(newField(nullptr, u"Qty", nxtInt32, 10));
  // The overload without a class adds a constant default, which MakeFieldCacheable removes.
  g->AddDefaultValue();
  g->MakeFieldCacheable();
  EXPECT_EQ(g->DefaultValue(), nullptr);
}

TEST_F(FieldDescriptorTest, ConstDefaultFollowsTheFieldType) {
  FieldPtr f(newField(nullptr, u"Qty", nxtInt32, 10));
  // The constant default's bytes start as zeros of the field's length, 4 for Int32, and setting 7
  // stores 7, 0, 0, 0.
  auto* d = static_cast<TnxConstDefaultValueDescriptor*>(f->AddDefaultValue());
  EXPECT_EQ(d->DefaultValue(), Bytes(4, 0));
  d->SetAsVariant(platform::Variant(7));
  EXPECT_EQ(d->DefaultValue(), (Bytes{7, 0, 0, 0}));
  // After the type is changed to Int64, UpdateSetup converts the stored value again: 7 stays 7,
  // the bytes grow to 8, and cdvFieldLength follows.
  f->fdType = nxtInt64;
  f->UpdateSetup();
  EXPECT_EQ(d->AsVariant().toInt64(), 7);
  EXPECT_EQ(d->DefaultValue(), (Bytes{7, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(d->cdvFieldLength, 8);
  // Text that no longer converts: the bytes are dropped and 10002 raised.
  FieldPtr s(newField(nullptr, u"Code", nxtWideString, 5));
  auto* sd = static_cast<TnxConstDefaultValueDescriptor*>(s->AddDefaultValue());
  // "abc" fits the WideString field, but after the type becomes Int32 with 10 units, UpdateSetup
  // has no number to convert it to.
  sd->SetAsVariant(platform::Variant(u"abc"));
  s->fdType = nxtInt32;
  s->fdUnits = 10;
  s->UpdateSetup();
  // DefaultValue afterwards holds four zero bytes, the length of the new Int32 type.
  expectCode<EnxConstDefaultValueDescriptorException>([&] { sd->AsVariant(); }, nxErrInvalidFieldXform,
                                                      u"Invalid field transformation.");
  EXPECT_EQ(sd->DefaultValue(), Bytes(4, 0));
}

TEST_F(FieldDescriptorTest, DefaultStreamPerClientVersion) {
  FieldPtr f(newField(nullptr, u"Qty", nxtInt32, 10));
  auto* d = static_cast<TnxConstDefaultValueDescriptor*>(f->AddDefaultValue());
  d->SetAsVariant(platform::Variant(7));
  // For client 47501 the default writes a class ident, its version, five flags and the value. For
  // 19999 the expected bytes are only the older form with version 1 and the raw value.
  EXPECT_EQ(fieldSave(*d, 47501), B().Item(0)
                                 .Ident("BDVD")
                                 .Int(1)
                                 .Bool(true)
                                 .Bool(false)
                                 .Bool(false)
                                 .Bool(true)
                                 .Bool(true)
                                 .Int(1)
                                 .Raw({7, 0, 0, 0})
                                 .b);
  EXPECT_EQ(fieldSave(*d, 19999), B().Item(0, true).Int(1).Raw({7, 0, 0, 0}).b);
  d->SetApplyOnModify(true);
  // ApplyOnModify set to true cannot be written in the older form, so saving for 19999 refuses
  // instead of dropping the setting.
  expectCode<EnxBaseDefaultValueDescriptorException>([&] { fieldSave(*d, 19999); }, nxErrIncompatibleVersion);
  // Saved here so that reading it back later restores ApplyOnModify and the value 7 after the
  // older stream has reset them.
  const Bytes modified = fieldSave(*d, 47501);
  // An old stream gives the creation settings back.
  fieldReading(B().Item(0, true).Int(1).Raw({9, 0, 0, 0}).b, [&](TnxReader& r) { d->LoadFromReader(r); });
  EXPECT_FALSE(d->ApplyOnModify());
  EXPECT_EQ(d->AsVariant().toInt32(), 9);
  fieldReading(modified, [&](TnxReader& r) { d->LoadFromReader(r); });
  EXPECT_TRUE(d->ApplyOnModify());
  EXPECT_EQ(d->AsVariant().toInt32(), 7);
  // A wrong ident and a version of 2 in the newer form are both refused by the base default class.
  for (const Bytes& bad : {B().Item(0).Ident("BDVX").Int(1).b, B().Item(0).Ident("BDVD").Int(2).b})
    expectCode<EnxBaseDefaultValueDescriptorException>(
        [&] { fieldReading(bad, [&](TnxReader& r) { d->LoadFromReader(r); }); }, nxErrIncompatibleStream);
  // In the older form, a version of 2 is refused by the constant default class.
  expectCode<EnxConstDefaultValueDescriptorException>(
      [&] { fieldReading(B().Item(0, true).Int(2).b, [&](TnxReader& r) { d->LoadFromReader(r); }); },
      nxErrIncompatibleStream);
}

// ------------------------------------------------------------ field stream

TEST_F(FieldDescriptorTest, StandaloneGoldenBytesAndRoundTrip) {
  // fdNoClientAccess is set, so it appears as a true flag in both expected forms.
  FieldPtr f(newField(nullptr, u"Qty", nxtInt32, 10));
  f->fdNoClientAccess = true;
  // The standalone header is shared by both forms: class name, field name, empty description, type
  // name, units, decimal places and the required flag.
  const Bytes header = B().Str("TnxFieldDescriptor").Str("Qty").Str("").Str("nxtInt32").Int(10).Int(0).Bool(false).b;
  const Bytes now = B().Int(1)
                        .Add(header)
                        .Item(0)
                        .Int(3)
                        .Int(0)
                        .Int(4)
                        .Bool(false)
                        .Bool(true)
                        .Int(1)
                        .Bool(false)
                        .Bool(false)
                        .b;
  EXPECT_EQ(written([&](TnxWriter& w) { f->SaveStandalone(w, 47501); }), now);
  const Bytes old = B().Int(1).Add(header).Item(0, true).Int(1).Int(0).Int(4).Bool(false).Bool(true).b;
  EXPECT_EQ(written([&](TnxWriter& w) { f->SaveStandalone(w, 19999); }), old);
  // Both forms must rebuild a field that IsEqual reports equal to the source, so the older form
  // loses nothing this field uses.
  for (const Bytes& b : {now, old})
    fieldReading(b, [&](TnxReader& r) {
      FieldPtr copy(TnxFieldDescriptor::CreateStandaloneFromReader(r));
      EXPECT_TRUE(copy->IsEqual(f.get()));
    });
}

TEST_F(FieldDescriptorTest, StreamCarriesDefaultAndLocale) {
  FieldTestDictionary dd;
  // A CurrentUser default and an own locale with IgnoreWidth set must both survive a standalone
  // round trip, default class included.
  FieldPtr f(newField(&dd, u"Name", nxtWideString, 30));
  f->AddDefaultValue(&TnxCurrentUserDefaultValueDescriptor::staticClassInfo());
  f->AddLocaleDescriptor()->SetIgnoreWidth(true);
  const Bytes stream = written([&](TnxWriter& w) { f->SaveStandalone(w, 47501); });
  fieldReading(stream, [&](TnxReader& r) {
    FieldPtr copy(TnxFieldDescriptor::CreateStandaloneFromReader(r));
    ASSERT_NE(copy->DefaultValue(), nullptr);
    EXPECT_EQ(&copy->DefaultValue()->classInfo(), &TnxCurrentUserDefaultValueDescriptor::staticClassInfo());
    ASSERT_NE(copy->LocaleDescriptor(), nullptr);
    EXPECT_TRUE(copy->LocaleDescriptor()->IgnoreWidth());
    EXPECT_TRUE(copy->IsEqual(f.get()));
  });
  // An old client cannot read an own locale.
  expectCode<EnxFieldDescriptorException>([&] { fieldSave(*f, 19999); }, nxErrIncompatibleVersion);
}

TEST_F(FieldDescriptorTest, StreamRefusals) {
  FieldPtr f(newField(nullptr, u"Qty", nxtInt32, 10));
  // Every case below is a stream that ends right after the part that is refused, so the read never
  // goes further.
  const auto load = [&](const Bytes& b) { fieldReading(b, [&](TnxReader& r) { f->LoadFromReader(r); }); };
  // A field part version of 4 is refused.
  expectCode<EnxFieldDescriptorException>([&] { load(B().Item(0).Int(4).b); }, nxErrIncompatibleStream);
  // A default flag of true followed by an unknown class name is refused, with that name in the
  // message; an unknown validations class is refused the same way.
  expectCode<EnxFieldDescriptorException>(
      [&] { load(B().Item(0).Int(3).Int(0).Int(4).Bool(true).Str("TnxNoSuchDefault").b); },
      nxErrUnsupportedDescriptor, u"DefaultValueDescriptor class is not supported: TnxNoSuchDefault");
  expectCode<EnxFieldDescriptorException>(
      [&] {
        load(B().Item(0).Int(3).Int(0).Int(4).Bool(false).Bool(false).Int(1).Bool(false).Bool(true).Str("TnxV").b);
      },
      nxErrUnsupportedDescriptor, u"ValidationsDescriptor class is not supported: TnxV");
  // A descriptor created from the stream is freed at once; each case below throws before one is
  // returned.
  const auto standalone = [](const Bytes& b) {
    fieldReading(b, [](TnxReader& r) { platform::TObject::free(TnxFieldDescriptor::CreateStandaloneFromReader(r)); });
  };
  // A standalone version of 2 is refused.
  expectCode<EnxFieldDescriptorException>([&] { standalone(B().Int(2).b); }, nxErrIncompatibleStream);
  expectCode<EnxFieldDescriptorException>(
      [&] { standalone(B().Int(1).Str("TnxOther").Str("A").Str("").Str("nxtInt32").Int(0).Int(0).Bool(false).b); },
      nxErrUnsupportedDescriptor, u"FieldDescriptor class is not supported: TnxOther");
  expectCode<EnxFieldDescriptorException>(
      [&] {
        // An unknown type name is refused as an incompatible stream rather than as an unsupported
        // descriptor.
        standalone(B().Int(1).Str("TnxFieldDescriptor").Str("A").Str("").Str("nxtNothing").Int(0).Int(0).Bool(false).b);
      },
      nxErrIncompatibleStream);
  // A RefNr field cannot be saved standalone for client 47004, while a later test shows the fields
  // descriptor writing it as Int64 for that client.
  FieldPtr ref(newField(nullptr, u"Ref", nxtRefNr));
  expectCode<EnxFieldDescriptorException>(
      [&] { written([&](TnxWriter& w) { ref->SaveStandalone(w, 47004); }); }, nxErrIncompatibleVersion);
}

// The target gets a locale and a default that the source lacks. Assign must remove both so that
// the two compare equal.
TEST_F(FieldDescriptorTest, AssignDropsPartsTheSourceLacks) {
  FieldTestDictionary dd;
  FieldPtr source(newField(&dd, u"Qty", nxtInt32, 10));
  FieldPtr target(newField(&dd, u"Qty", nxtInt32, 10));
  target->AddLocaleDescriptor();
  target->AddDefaultValue();
  target->Assign(source.get());
  EXPECT_EQ(target->LocaleDescriptor(), nullptr);
  EXPECT_EQ(target->DefaultValue(), nullptr);
  EXPECT_TRUE(target->IsEqual(source.get()));
}

TEST_F(FieldDescriptorTest, EqualityAndRelatedParts) {
  FieldPtr a(newField(nullptr, u"Qty", nxtInt32, 10));
  FieldPtr b(newField(nullptr, u"Qty", nxtInt32, 10));
  EXPECT_TRUE(a->IsEqual(b.get()));
  // IsEqual compares names with case, although name lookup and duplicate checks ignore case.
  b->fdName = u"QTY";
  EXPECT_FALSE(a->IsEqual(b.get()));
  b->fdName = u"Qty";
  // Defaults count in IsEqual by presence, settings and value. The fields are equal only when both
  // have a default with ApplyOnModify set and the same value.
  a->AddDefaultValue()->SetApplyOnModify(true);
  EXPECT_FALSE(a->IsEqual(b.get()));
  b->AddDefaultValue()->SetApplyOnModify(true);
  EXPECT_TRUE(a->IsEqual(b.get()));
  static_cast<TnxConstDefaultValueDescriptor*>(b->DefaultValue())->SetAsVariant(platform::Variant(1));
  EXPECT_FALSE(a->IsEqual(b.get()));
  TnxDictionaryItem* found = nullptr;
  // Looking up the default's class finds the field's default. After the default is removed, the
  // lookup still returns true but sets found to nullptr.
  EXPECT_TRUE(a->FindRelatedDescriptorOfType(TnxBaseDefaultValueDescriptor::staticClassInfo(), found, nullptr));
  EXPECT_EQ(found, a->DefaultValue());
  a->RemoveDefaultValue();
  EXPECT_TRUE(a->FindRelatedDescriptorOfType(TnxConstDefaultValueDescriptor::staticClassInfo(), found, nullptr));
  EXPECT_EQ(found, nullptr);
}

TEST_F(FieldDescriptorTest, ReadOnlyDictionaryRefusesDefaults) {
  FieldTestDictionary dd;
  FieldPtr f(newField(&dd, u"Qty", nxtInt32, 10));
  // The default is added while the dictionary is writable, so the refusals below test changes to a
  // default that already exists.
  auto* d = f->AddDefaultValue();
  dd.readOnly = true;
  expectCode<EnxDataDictionaryException>([&] { f->AddDefaultValue(); }, nxErrDictionaryReadOnly);
  expectCode<EnxDataDictionaryException>([&] { f->RemoveDefaultValue(); }, nxErrDictionaryReadOnly);
  expectCode<EnxDataDictionaryException>([&] { d->SetApplyOnModify(true); }, nxErrDictionaryReadOnly);
  // The refused removal leaves the same default in place.
  EXPECT_EQ(f->DefaultValue(), d);
  // Cleared again before f and dd go out of scope, so their destruction runs against a writable
  // dictionary.
  dd.readOnly = false;
}

// ============================================================ fields and the record layout

// Holds a field number and follows the renumbering rule; vetoes removing it.
class FieldHolder : public TnxDictionaryItem {
  PL_CLASS_INFO_DECL()
 public:
  // aField is the field number this holder depends on.
  FieldHolder(TnxPersistent* aParent, std::int32_t aField) : TnxDictionaryItem(aParent), field(aField) {}
  // Logs every call with its phase. Before a change it throws nxErrObjectInUse when its own field
  // is about to be removed (aNew < 0), and the fields descriptor treats this as a veto. After a
  // change it updates its number with nxsdAdjustPosition, which the tests expect to turn 1 into 2
  // when a field is inserted at 0.
  void HandleFieldChange(bool aBefore, std::int32_t aOld, std::int32_t aNew) override {
    calls.push_back({aBefore, aOld, aNew});
    if (aBefore) {
      if (aOld == field && aNew < 0) throw EnxIndexDescriptorException(nxErrObjectInUse, u"field in use");
    } else {
      nxsdAdjustPosition(field, aOld, aNew);
    }
  }
  // The defaulted equality lets the tests compare whole call logs with one EXPECT_EQ.
  struct Call {
    bool before;
    std::int32_t old, now;
    bool operator==(const Call&) const = default;
  };
  std::int32_t field;
  std::vector<Call> calls;
};
PL_CLASS_INFO_IMPL(FieldHolder, TnxDictionaryItem, "FieldHolder", nullptr)

class FieldsTest : public FieldDescriptorTest {
 protected:
  FieldTestDictionary dd;
  TnxFieldsDescriptor* fields = nullptr;
  void SetUp() override {
    FieldDescriptorTest::SetUp();
    // dd is the parent, so every AddField gets its IDs and read-only checks from the test
    // dictionary.
    fields = platform::create<TnxFieldsDescriptor>(&dd);
  }
  void TearDown() override {
    // Freed before the base TearDown finalises the dictionary unit; dd is a member and is
    // destroyed later.
    platform::TObject::free(fields);
    FieldDescriptorTest::TearDown();
  }
  // Int32, ShortString(10), Boolean: 4 + 11 + 1 bytes.
  void AddExample() {
    fields->AddField(u"Id", u"", nxtInt32, 10, 0, false);
    fields->AddField(u"Name", u"", nxtShortString, 10, 0, false);
    fields->AddField(u"Done", u"", nxtBoolean, 0, 0, false);
  }
  // Collects each field's offset and checks along the way that fdNumber equals the position, so
  // every layout check also checks renumbering.
  std::vector<std::int32_t> Offsets() const {
    std::vector<std::int32_t> r;
    for (std::int32_t i = 0; i < fields->FieldCount(); ++i) {
      EXPECT_EQ(fields->Fields(i)->fdNumber, i);
      r.push_back(fields->Fields(i)->fdOffset);
    }
    return r;
  }
};

TEST_F(FieldsTest, ExampleLayoutAndBlankRecord) {
  AddExample();
  // Id is at 0, and Name at 4 takes 11 bytes for 10 units, which puts Done at 15. That makes 16
  // logical bytes, already a multiple of 4, plus a 4-byte null bitmap for a record length of 20.
  EXPECT_EQ(Offsets(), (std::vector<std::int32_t>{0, 4, 15}));
  EXPECT_EQ(fields->fsdLogRecLen, 16);
  EXPECT_EQ(fields->fsdLogRecLenAlign, 16);
  EXPECT_EQ(fields->RecordLength(), 20);
  Bytes rec(20, 0xAA);
  // InitRecord zeroes the field area and sets the first bitmap byte to 0xFF, marking the three
  // fields null. The other bitmap bytes stay zero.
  fields->InitRecord(rec.data());
  Bytes expected(20, 0);
  expected[16] = 0xFF;
  EXPECT_EQ(rec, expected);
  for (std::int32_t i = 0; i < 3; ++i) EXPECT_TRUE(fields->IsRecordFieldNull(i, rec.data()));
  // A fourth one-byte field makes 17 logical bytes, rounded to 20 for the bitmap start, for 24
  // bytes in all.
  fields->AddField(u"Flag", u"", nxtBoolean, 0, 0, false);
  EXPECT_EQ(fields->fsdLogRecLen, 17);
  EXPECT_EQ(fields->fsdLogRecLenAlign, 20);
  EXPECT_EQ(fields->RecordLength(), 24);
}

TEST_F(FieldsTest, VersionOneDictionaryKeepsTheBitmapUnrounded) {
  // Under version 1 the bitmap start is not rounded: the same 17 bytes leave it at 17, while the
  // record length is still 24.
  dd.version = 1;
  AddExample();
  EXPECT_EQ(fields->fsdLogRecLenAlign, 16);
  fields->AddField(u"Flag", u"", nxtBoolean, 0, 0, false);
  EXPECT_EQ(fields->fsdLogRecLenAlign, 17);
  EXPECT_EQ(fields->RecordLength(), 24);
  Bytes rec(24, 0xAA);
  fields->InitRecord(rec.data());
  // The 0xFF byte lands at 17, and byte 16 belongs to Flag and is zeroed.
  EXPECT_EQ(rec[17], 0xFF);
  EXPECT_EQ(rec[16], 0);
  // Moving, inserting and a full recompute (a restructure) follow the same
  // rule, and the layout passes the dictionary's own check.
  fields->InsertFieldAt(0, u"Lead", u"", nxtBoolean, 0, 0, false);
  // Inserting a one-byte field at 0 moves the bitmap start to 18 without rounding.
  EXPECT_EQ(fields->fsdLogRecLenAlign, 18);
  // Name, now at index 2, grows to 12 units and 13 bytes, giving 20 logical bytes, which needs no
  // rounding. Shrinking it to 11 units and 12 bytes gives 19, which version 1 keeps as is.
  fields->Fields(2)->fdUnits = 12;
  fields->Fields(2)->fdLength = 13;
  fields->UpdateSetupAndOffsets();
  EXPECT_EQ(fields->fsdLogRecLen, 20);
  EXPECT_EQ(fields->fsdLogRecLenAlign, 20);
  fields->Fields(2)->fdUnits = 11;
  fields->Fields(2)->fdLength = 12;
  fields->UpdateSetupAndOffsets();
  EXPECT_EQ(fields->fsdLogRecLen, 19);
  EXPECT_EQ(fields->fsdLogRecLenAlign, 19);
  EXPECT_NO_THROW(fields->CheckValid(false));
  // From version 2 on the recompute rounds.
  dd.version = 4;
  fields->UpdateSetupAndOffsets();
  // Once the version is 4, the recompute rounds 19 up to 20.
  EXPECT_EQ(fields->fsdLogRecLenAlign, 20);
  EXPECT_NO_THROW(fields->CheckValid(false));
}

TEST_F(FieldsTest, ThirtyThreeFieldsTakeTwoBitmapWords) {
  // 33 Byte fields of one byte each.
  for (int i = 0; i < 33; ++i) fields->AddField(u"F" + platform::fromUtf8(std::to_string(i)), u"", nxtByte, 3, 0, false);
  // 33 bytes round to 36, and 33 null bits need two 32-bit bitmap words, so the record is 36 + 8 =
  // 44 bytes.
  EXPECT_EQ(fields->fsdLogRecLen, 33);
  EXPECT_EQ(fields->fsdLogRecLenAlign, 36);
  EXPECT_EQ(fields->RecordLength(), 44);
  Bytes rec(44, 0xAA);
  fields->InitRecord(rec.data());
  // InitRecord sets the first five bitmap bytes and leaves the last three zero.
  EXPECT_EQ(Bytes(rec.begin() + 36, rec.end()), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0}));
  EXPECT_TRUE(fields->IsRecordFieldNull(32, rec.data()));
  // Field 32 is the first bit of the second word, at byte 36 + 4 = 40. Clearing its null bit turns
  // 0xFF into 0xFE.
  fields->SetRecordFieldNull(32, rec.data(), false);
  EXPECT_EQ(rec[40], 0xFE);
  EXPECT_FALSE(fields->IsRecordFieldNull(32, rec.data()));
}

TEST_F(FieldsTest, ReadingAndWritingFieldsAndNulls) {
  AddExample();
  Bytes rec(20);
  fields->InitRecord(rec.data());
  // Name's 11 bytes at offset 4 are filled so the test can see that marking the field null again
  // zeroes them; setting a nullptr value does the same.
  std::memset(rec.data() + 4, 0x55, 11);
  fields->SetRecordFieldNull(1, rec.data(), false);
  fields->SetRecordFieldNull(1, rec.data(), true);
  EXPECT_EQ(Bytes(rec.begin() + 4, rec.begin() + 15), Bytes(11, 0));
  std::memset(rec.data() + 4, 0x55, 11);
  fields->SetRecordField(1, rec.data(), nullptr);
  EXPECT_EQ(Bytes(rec.begin() + 4, rec.begin() + 15), Bytes(11, 0));
  EXPECT_TRUE(fields->IsRecordFieldNull(1, rec.data()));
  const std::uint8_t id[4] = {1, 2, 3, 4};
  // Writing Id clears bit 0 of the first bitmap byte. Name and Done stay null, so that byte reads
  // 0xFE.
  fields->SetRecordField(0, rec.data(), id);
  EXPECT_EQ(rec[16], 0xFE);
  std::uint8_t out[4] = {};
  bool isNull = true;
  fields->GetRecordField(0, rec.data(), isNull, out);
  EXPECT_FALSE(isNull);
  EXPECT_EQ(Bytes(out, out + 4), Bytes(id, id + 4));
  // With a nullptr record, GetRecordField reports null.
  fields->GetRecordField(0, nullptr, isNull, out);
  EXPECT_TRUE(isNull);
  // Name lookup ignores case. The ShortString value keeps its length, 3, at offset 4, with the
  // characters after it.
  fields->fsdSetFieldByNameAsVariant(rec.data(), u"NAME", platform::Variant(u"abc"));
  EXPECT_EQ(rec[4], 3);
  EXPECT_EQ(fields->fsdGetFieldByIndexAsVariant(rec.data(), 1).toString(), u"abc");
  EXPECT_TRUE(fields->fsdGetFieldByIndexAsVariant(rec.data(), 2).isNull());
  std::uint16_t type = 0, size = 0, cp = 1;
  const void* value = nullptr;
  // For a filter, the value points past the length byte at offset 5, with size 3. Field 3 does not
  // exist, so the call returns false.
  ASSERT_TRUE(fields->GetFieldForFilter(1, "", rec.data(), type, size, isNull, value, cp));
  EXPECT_EQ(type, nxtShortString);
  EXPECT_EQ(size, 3);
  EXPECT_EQ(value, rec.data() + 5);
  EXPECT_FALSE(fields->GetFieldForFilter(3, "", rec.data(), type, size, isNull, value, cp));
  // A null field gives nullptr, and a set field gives its start in the record, which for field 0
  // is the record itself.
  EXPECT_EQ(fields->GetRecordFieldForFilter(2, rec.data()), nullptr);
  EXPECT_EQ(fields->GetRecordFieldForFilter(0, rec.data()), rec.data());
  // Id's bytes 1, 2, 3, 4 read low byte first are 0x04030201, that is 67305985. A null field shows
  // as <?>.
  EXPECT_EQ(fields->RecordBufferToString(rec.data()), u"Id: 67305985\r\nName: abc\r\nDone: <?>\r\n");
  // A null variant marks Name null and zeroes its bytes.
  fields->fsdSetFieldByIndexAsVariant(rec.data(), 1, platform::Variant::null());
  EXPECT_TRUE(fields->IsRecordFieldNull(1, rec.data()));
  EXPECT_EQ(Bytes(rec.begin() + 4, rec.begin() + 15), Bytes(11, 0));
  // Indexes -1 and 3 are out of range for three fields, and the message carries the index.
  for (std::int32_t bad : {-1, 3})
    expectCode<EnxFieldsDescriptorException>([&] { fields->IsRecordFieldNull(bad, rec.data()); },
                                             nxErrInvalidDescNumber,
                                             u"Index out of bounds: " + platform::fromUtf8(std::to_string(bad)));
  expectCode<EnxFieldsDescriptorException>(
      [&] { fields->fsdSetFieldByIndexAsVariant(rec.data(), 5, platform::Variant(1)); }, nxErrInvalidDescNumber);
  // A name that is not found becomes index -1 and is reported the same way.
  expectCode<EnxFieldsDescriptorException>([&] { fields->fsdGetFieldByNameAsVariant(rec.data(), u"Nope"); },
                                           nxErrInvalidDescNumber, u"Index out of bounds: -1");
}

// Filters see the fields descriptor only through InxFieldsSource.
TEST_F(FieldsTest, AnswersAsAFieldsSourceWithoutCursorOrBlobs) {
  AddExample();
  // The descriptor seen through the interface; GetFieldFromName ignores case and returns -1 for an
  // unknown name.
  TnxIntfPtr<InxFieldsSource> source = nxSupports<InxFieldsSource>(fields);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->GetFieldCount(), 3);
  EXPECT_EQ(source->GetFieldFromName(u"NAME"), 1);
  EXPECT_EQ(source->GetFieldFromName(u"Missing"), -1);
  // A bare fields descriptor reports no blob support and no cursor, and its fields start at offset
  // 0.
  EXPECT_FALSE(source->BlobsSupported());
  EXPECT_EQ(source->GetCursor(), nullptr);
  EXPECT_EQ(source->GetFieldsOffset(), 0);
  InxFieldDescriptor* name = source->GetFieldDescriptor(1);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name, static_cast<InxFieldDescriptor*>(fields->Fields(1)));
  EXPECT_EQ(name->GetFieldName(), u"Name");
  EXPECT_EQ(name->GetFieldType(), nxtShortString);
  EXPECT_EQ(name->GetFieldUnits(), 10);
  // Indexes outside 0 to 2 give nullptr rather than an error.
  EXPECT_EQ(source->GetFieldDescriptor(3), nullptr);
  EXPECT_EQ(source->GetFieldDescriptor(-1), nullptr);
  Bytes rec(20);
  fields->InitRecord(rec.data());
  fields->fsdSetFieldByIndexAsVariant(rec.data(), 0, platform::Variant(std::int32_t{42}));
  EXPECT_EQ(source->GetFieldAsVariant(rec.data(), 0).toInt32(), 42);
  EXPECT_TRUE(source->GetFieldAsVariant(rec.data(), 2).isNull());
  std::uint16_t type = 0, size = 0, cp = 0;
  bool isNull = false;
  const void* value = rec.data();
  // With a nullptr record the field is null, value is set to nullptr over the record pointer it
  // held, and size is 10, the units of Name.
  ASSERT_TRUE(source->GetFieldForFilter(1, "ignored", nullptr, type, size, isNull, value, cp));
  EXPECT_TRUE(isNull);
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(size, 10);
}

TEST_F(FieldsTest, NameLookupFoldsOnlyAsciiLetters) {
  fields->AddField(u"Price", u"", nxtCurrency, 0, 0, false);
  // Such a name cannot be given, only read from an old stream.
  TnxFieldDescriptor* umlaut = fields->AddField(u"Xrger", u"", nxtInt32, 10, 0, false);
  // Both the name and its lower-case copy are set to a capital A-umlaut form, so the stored
  // lower-case name holds a non-ASCII capital.
  umlaut->fdName = umlaut->fdNameLowerCase = u"\u00C4rger";
  // Each lookup runs once without the cache and once with it, and both must give the same answers.
  for (bool cached : {false, true}) {
    if (cached) fields->ActivateCache();
    // The upper-case A-umlaut name matches the stored one exactly, while the lower-case form does
    // not, because only ASCII letters are folded.
    EXPECT_EQ(fields->GetFieldFromName(u"PRICE"), 0);
    EXPECT_EQ(fields->GetFieldFromName(u"\u00C4RGER"), 1);
    EXPECT_EQ(fields->GetFieldFromName(u"\u00E4rger"), -1);
    EXPECT_EQ(fields->GetFieldFromName(u"Cost"), -1);
  }
  fields->DeactivateCache();
  // Duplicates are found without regard to case, and the message keeps the spelling that was
  // given.
  expectCode<EnxFieldsDescriptorException>([&] { fields->AddField(u"pRICE", u"", nxtInt32, 10, 0, false); },
                                           nxErrNameNotUnique, u"Duplicated field name: pRICE");
  expectCode<EnxFieldsDescriptorException>([&] { fields->AddField(u"a;b", u"", nxtInt32, 10, 0, false); },
                                           nxErrInvalidFieldName);
  // Renaming to its own name in other case finds the field itself.
  expectCode<EnxFieldDescriptorException>([&] { fields->Fields(0)->ChangeName(u"price"); }, nxErrNameNotUnique);
  // The rename also updates the lower-case copy, so case-insensitive lookup finds the new name.
  fields->Fields(0)->ChangeName(u"Cost");
  EXPECT_EQ(fields->GetFieldFromName(u"cost"), 0);
  EXPECT_EQ(fields->Fields(0)->fdNameLowerCase, u"cost");
}

TEST_F(FieldsTest, AddFieldNeedsAWritableDictionary) {
  // Without a parent there is no dictionary, so AddField raises nxErrObjectNotFound and adds
  // nothing.
  TnxFieldsDescriptor* loose = platform::create<TnxFieldsDescriptor>(nullptr);
  expectCode<EnxFieldsDescriptorException>([&] { loose->AddField(u"A", u"", nxtInt32, 10, 0, false); },
                                           nxErrObjectNotFound);
  EXPECT_EQ(loose->FieldCount(), 0);
  platform::TObject::free(loose);
  // A read-only dictionary refuses the new field.
  dd.readOnly = true;
  expectCode<EnxDataDictionaryException>([&] { fields->AddField(u"A", u"", nxtInt32, 10, 0, false); },
                                         nxErrDictionaryReadOnly);
  dd.readOnly = false;
}

TEST_F(FieldsTest, InsertMoveRemoveRenumberAndNotify) {
  AddExample();
  // key holds field 1, Name, and receives every change from the fields descriptor after
  // AddFieldChangeNotify.
  FieldHolder key(&dd, 1);
  fields->AddFieldChangeNotify(&key);
  // Inserting an Int64 at 0 gives offsets 0, 8, 12, 23 and 24 logical bytes, and key's Name moves
  // from 1 to 2. Both phases are called with old -1 and new 0.
  fields->InsertFieldAt(0, u"Lead", u"", nxtInt64, 20, 0, false);
  EXPECT_EQ(Offsets(), (std::vector<std::int32_t>{0, 8, 12, 23}));
  EXPECT_EQ(fields->fsdLogRecLen, 24);
  EXPECT_EQ(key.field, 2);
  EXPECT_EQ(key.calls, (std::vector<FieldHolder::Call>{{true, -1, 0}, {false, -1, 0}}));
  key.calls.clear();
  fields->InsertFieldAt(4, u"Tail", u"", nxtBoolean, 0, 0, false);  // at the end: no after-call
  EXPECT_EQ(key.calls, (std::vector<FieldHolder::Call>{{true, -1, 4}}));
  key.calls.clear();
  // Moving Name from 2 to 0 gives Name at 0 (11 bytes), Lead at 11 (8), Id at 19 (4), Done at 23
  // and Tail at 24, and key follows Name to 0.
  fields->MoveField(2, 0);
  EXPECT_EQ(fields->Fields(0)->fdName, u"Name");
  EXPECT_EQ(Offsets(), (std::vector<std::int32_t>{0, 11, 19, 23, 24}));
  EXPECT_EQ(key.field, 0);
  EXPECT_EQ(key.calls, (std::vector<FieldHolder::Call>{{true, 2, 0}, {false, 2, 0}}));
  // Both the source and the target position are range-checked.
  expectCode<EnxFieldsDescriptorException>([&] { fields->MoveField(5, 0); }, nxErrInvalidDescNumber,
                                           u"Index out of bounds: 5");
  expectCode<EnxFieldsDescriptorException>([&] { fields->MoveField(0, -1); }, nxErrInvalidDescNumber,
                                           u"Index out of bounds: -1");
  // Position 7 is above the count of five and is refused, whereas position 4 earlier appended.
  expectCode<EnxFieldsDescriptorException>(
      [&] { fields->InsertFieldAt(7, u"X", u"", nxtInt32, 10, 0, false); }, nxErrInvalidDescNumber);
  // The held field vetoes its removal; the list stays.
  expectCode<EnxIndexDescriptorException>([&] { fields->RemoveField(0); }, nxErrObjectInUse);
  EXPECT_EQ(fields->FieldCount(), 5);
  // Removing the last field: no after-call, the key keeps its number.
  key.calls.clear();
  // Removing Tail at index 4 calls only the before phase.
  fields->RemoveField(4);
  EXPECT_EQ(key.calls, (std::vector<FieldHolder::Call>{{true, 4, -1}}));
  EXPECT_EQ(key.field, 0);
  // Removing Lead at 1 leaves Name at 0, Id at 11 and Done at 15, for 16 logical bytes.
  fields->RemoveField(1);
  EXPECT_EQ(Offsets(), (std::vector<std::int32_t>{0, 11, 15}));
  EXPECT_EQ(fields->fsdLogRecLen, 16);
  fields->RemoveField(9);  // ignored
  key.calls.clear();
  // With key holding 99 there is no veto, so Clear runs. In the expected log, every before call,
  // from the last field down, comes ahead of every after call.
  key.field = 99;  // no veto
  fields->Clear(true);
  EXPECT_EQ(key.calls, (std::vector<FieldHolder::Call>{
                           {true, 2, -1}, {true, 1, -1}, {true, 0, -1}, {false, 2, -1}, {false, 1, -1}, {false, 0, -1}}));
  EXPECT_EQ(fields->fsdLogRecLen, 0);
  fields->RemoveFieldChangeNotify(&key);
}

TEST_F(FieldsTest, CopiedFieldKeepsItsOwnPlaceAndId) {
  AddExample();
  // The source belongs to dd but not to fields, and carries a wrong offset and a constant default
  // of 5.
  FieldPtr source(newField(&dd, u"Qty", nxtInt32, 10));
  source->fdOffset = 99;
  static_cast<TnxConstDefaultValueDescriptor*>(source->AddDefaultValue())->SetAsVariant(platform::Variant(5));
  // AddField copies the field: the copy gets offset 16 after the three example fields, number 3,
  // its own ID and a copy of the default, and the layout grows to 20 bytes.
  TnxFieldDescriptor* copy = fields->AddField(source.get());
  EXPECT_EQ(copy->fdOffset, 16);
  EXPECT_EQ(copy->fdNumber, 3);
  EXPECT_NE(copy->ID(), source->ID());
  ASSERT_NE(copy->DefaultValue(), nullptr);
  EXPECT_EQ(static_cast<TnxConstDefaultValueDescriptor*>(copy->DefaultValue())->AsVariant().toInt32(), 5);
  EXPECT_EQ(fields->fsdLogRecLen, 20);
}

TEST_F(FieldsTest, CheckValidFindsWrongOffsetsAndDuplicates) {
  // An empty list fails the check.
  expectCode<EnxFieldsDescriptorException>([&] { fields->CheckValid(false); }, nxErrInvalidRecordStruct,
                                           u"FieldsDescriptor requires a minimum of one field");
  AddExample();
  EXPECT_NO_THROW(fields->CheckValid(false));
  // The check works out the offsets itself and compares them, so a hand-set 5 for Name is reported
  // against the expected 4.
  fields->Fields(1)->fdOffset = 5;
  expectCode<EnxFieldsDescriptorException>([&] { fields->CheckValid(false); }, nxErrInvalidRecordStruct,
                                           u"fdOffset is wrong for field 1 (Name). Expected 4 found 5.");
  fields->Fields(1)->fdOffset = 4;
  // "ID" clashes with "Id" because duplicate checks ignore case.
  fields->Fields(2)->fdName = u"ID";
  expectCode<EnxFieldsDescriptorException>([&] { fields->CheckValid(false); }, nxErrNameNotUnique,
                                           u"Duplicated field name: ID");
  struct Case {
    TnxFieldType type;
    TnxResult code;
  } cases[] = {{nxtAutoInc, nxErrDuplicateAutoInc}, {nxtRecRev, nxErrDuplicateRecRev}, {nxtRefNr, nxErrDuplicateRefNr}};
  // Each of AutoInc, RecRev and RefNr may occur once; a second field of the same type is refused
  // with that type's own code.
  for (const Case& c : cases) {
    fields->Clear(false);
    fields->AddField(u"A", u"", c.type, 0, 0, false);
    fields->AddField(u"B", u"", c.type, 0, 0, false);
    expectCode<EnxFieldsDescriptorException>([&] { fields->CheckValid(false); }, c.code);
  }
  fields->Clear(false);
  // Adds an Int64 field whose NextLSN default applies on modify or not, as aModify says.
  auto lsn = [&](const nxString& aName, bool aModify) {
    fields->AddField(aName, u"", nxtInt64, 20, 0, false)
        ->AddDefaultValue(&TnxNextLSNDefaultValueDescriptor::staticClassInfo())
        ->SetApplyOnModify(aModify);
  };
  // One modify LSN and one insert-only LSN may exist together, and each Has call reports the index
  // of its kind.
  lsn(u"M", true);
  lsn(u"I", false);
  EXPECT_NO_THROW(fields->CheckValid(false));
  std::int32_t at = -2;
  EXPECT_TRUE(fields->HasModifyLSNField(at));
  EXPECT_EQ(at, 0);
  EXPECT_TRUE(fields->HasInsertLSNField(at));
  EXPECT_EQ(at, 1);
  // A second modify LSN field is refused.
  lsn(u"M2", true);
  expectCode<EnxFieldsDescriptorException>([&] { fields->CheckValid(false); }, nxErrDuplicateLSN,
                                           u"Duplicated LSN field");
}

TEST_F(FieldsTest, SpecialAndBlobFields) {
  fields->AddField(u"Doc", u"", nxtBlob, 0, 0, false);
  fields->AddField(u"Id", u"", nxtAutoInc, 0, 0, false);
  fields->AddField(u"Memo", u"", nxtBlobMemo, 0, 0, false);
  fields->AddField(u"G", u"", nxtGuid, 0, 0, false)->AddDefaultValue(
      &TnxAutoGuidDefaultValueDescriptor::staticClassInfo());
  // at starts at -2 so the test can see it set to -1 when there is no RecRev field.
  std::int32_t at = -2;
  EXPECT_FALSE(fields->HasRecRevField(at));
  EXPECT_EQ(at, -1);
  // The answers must be the same with and without the cache.
  for (bool cached : {false, true}) {
    if (cached) fields->ActivateCache();
    EXPECT_TRUE(fields->HasAutoIncField(at));
    EXPECT_EQ(at, 1);
    EXPECT_TRUE(fields->HasAutoGuidField(at));
    EXPECT_EQ(at, 3);
    TnxBlobFields blobs;
    EXPECT_TRUE(fields->HasBlobFields(blobs));
    // Blob at 0 and BlobMemo at 2 are listed in field order. fdBlobIndex numbers them 0 and 1 and
    // is -1 for other fields.
    EXPECT_EQ(blobs, (TnxBlobFields{0, 2}));
  }
  EXPECT_EQ(fields->Fields(2)->fdBlobIndex, 1);
  EXPECT_EQ(fields->Fields(1)->fdBlobIndex, -1);
  // In cached mode two calls return the same info, and each call is still matched by its own
  // release. Without the cache, each call builds its own.
  PnxSpecialFieldsInfo a = nullptr, b = nullptr;
  fields->GetSpecialFieldsInfo(a);
  fields->GetSpecialFieldsInfo(b);
  EXPECT_EQ(a, b);  // shared in cached mode
  // Maps each field to its blob index: 0, -1, 1, -1.
  EXPECT_EQ(a->sfiFieldsToBlobFields, (TnxBlobFieldsToBlobFields{0, -1, 1, -1}));
  nxReleaseSpecialFieldsInfo(a);
  nxReleaseSpecialFieldsInfo(b);
  fields->DeactivateCache();
  fields->GetSpecialFieldsInfo(a);
  fields->GetSpecialFieldsInfo(b);
  EXPECT_NE(a, b);
  nxReleaseSpecialFieldsInfo(a);
  nxReleaseSpecialFieldsInfo(b);
  // The TnxList overload fills the list with the two blob fields, and with a nullptr list it still
  // answers true.
  TnxList* list = platform::create<TnxList>();
  EXPECT_TRUE(fields->HasBlobFields(list));
  EXPECT_EQ(list->Count(), 2);
  EXPECT_TRUE(fields->HasBlobFields(static_cast<TnxList*>(nullptr)));
  platform::TObject::free(list);
}

TEST_F(FieldsTest, DiffInformationMarksRecRevAndItsNullWord) {
  // An Int32 and a 4-byte RecRev give 8 logical bytes plus a 4-byte bitmap, 12 bytes in all.
  fields->AddField(u"A", u"", nxtInt32, 10, 0, false);
  fields->AddField(u"Rev", u"", nxtRecRev, 0, 0, false);
  EXPECT_EQ(fields->fsdLogRecLen, 8);
  EXPECT_EQ(fields->fsdLogRecLenAlign, 8);
  EXPECT_EQ(fields->RecordLength(), 12);
  PnxDiffCompressorInfo dci = nullptr;
  // The source is the 12-byte record as three 32-bit words, and the target is the 8-byte field
  // area as two words. The required bits 0b110 mark word 1 (Rev) and word 2 (the null word),
  // leaving A's word 0 unmarked.
  fields->GetDiffCompressionInfo(dci);
  ASSERT_NE(dci, nullptr);
  EXPECT_EQ(dci->dciSourceWord32Count, 3);
  EXPECT_EQ(dci->dciBitsLengthByte8s, 4);
  EXPECT_EQ(dci->dciTargetWord32Count, 2);
  EXPECT_EQ(dci->dciRequiredBits()[0], 0b110);
  nxReleaseDiffCompressorInfo(dci);
  // Cached: built once and shared.
  fields->ActivateCache();
  PnxDiffCompressorInfo a = nullptr, b = nullptr;
  fields->GetDiffCompressionInfo(a);
  fields->GetDiffCompressionInfo(b);
  EXPECT_EQ(a, b);
  // Both calls return the shared info and the count reads 3. Calling again with a already holding
  // that info leaves the count at 3.
  EXPECT_EQ(a->dciRefCount, 3);
  fields->GetDiffCompressionInfo(a);  // already the cached one
  EXPECT_EQ(a->dciRefCount, 3);
  nxReleaseDiffCompressorInfo(a);
  nxReleaseDiffCompressorInfo(b);
  fields->DeactivateCache();
}

TEST_F(FieldsTest, StreamGoldenBytesAndRoundTrip) {
  fields->AddField(u"Key", u"", nxtInt32, 10, 0, false);
  // Expected bytes for a list with one Int32 field: an item part and list version, one standalone
  // field header and field part, then the list's trailing values.
  const Bytes golden = B().Item(1)
                           .Int(2)
                           .Int(1)
                           .Str("TnxFieldDescriptor")
                           .Str("Key")
                           .Str("")
                           .Str("nxtInt32")
                           .Int(10)
                           .Int(0)
                           .Bool(false)
                           .Item(2)
                           .Int(3)
                           .Int(0)
                           .Int(4)
                           .Bool(false)
                           .Bool(false)
                           .Int(1)
                           .Bool(false)
                           .Bool(false)
                           .Int(4)
                           .Int(4)
                           .Bool(false)
                           .b;
  EXPECT_EQ(fieldSave(*fields, 47501), golden);
  // The fields descriptor as a whole refuses client 19999.
  expectCode<EnxFieldsDescriptorException>([&] { fieldSave(*fields, 19999); }, nxErrIncompatibleVersion);
  AddExample();
  TnxFieldsDescriptor* copy = platform::create<TnxFieldsDescriptor>(&dd);
  // The loaded copy equals the source, and its fields are numbered in order.
  fieldReading(fieldSave(*fields, 47501), [&](TnxReader& r) { copy->LoadFromReader(r); });
  EXPECT_TRUE(copy->IsEqual(fields));
  EXPECT_EQ(copy->Fields(3)->fdNumber, 3);
  // IsEqual also compares descriptions.
  copy->Fields(1)->fdDesc = u"changed";
  EXPECT_FALSE(copy->IsEqual(fields));
  // Version 1 has no validations part; offsets and lengths come as stored.
  Bytes v1 = golden;
  v1[12] = 1;  // the list version after the item part
  // Version 1 has no final validations value, so the last byte is removed.
  v1.pop_back();
  // Reading the version-1 stream replaces the four fields with the one that is stored.
  fieldReading(v1, [&](TnxReader& r) { copy->LoadFromReader(r); });
  EXPECT_EQ(copy->FieldCount(), 1);
  Bytes v3 = golden;
  // Version 3 is refused.
  v3[12] = 3;
  expectCode<EnxFieldsDescriptorException>([&] { fieldReading(v3, [&](TnxReader& r) { copy->LoadFromReader(r); }); },
                                           nxErrIncompatibleStream);
  platform::TObject::free(copy);
}

TEST_F(FieldsTest, RefNrIsWrittenAsInt64ForOlderClients) {
  fields->AddField(u"Ref", u"", nxtRefNr, 0, 0, false);
  // Starts clear so the test can see that only the older save sets the flag.
  nxsdSetStrippedInformation(false);
  const Bytes now = fieldSave(*fields, 47005);
  EXPECT_FALSE(nxsdStrippedInformation());
  // For 47004 the type is written under the Int64 name, with no RefNr name left in the bytes, and
  // the stripped-information flag is set; TearDown clears it.
  const Bytes old = fieldSave(*fields, 47004);
  EXPECT_TRUE(nxsdStrippedInformation());
  const auto has = [](const Bytes& b, const std::string& s) {
    return std::search(b.begin(), b.end(), s.begin(), s.end()) != b.end();
  };
  EXPECT_TRUE(has(now, "nxtRefNr"));
  EXPECT_TRUE(has(old, "nxtInt64"));
  EXPECT_FALSE(has(old, "nxtRefNr"));
}

TEST_F(FieldsTest, OriginalFieldCountFallsBackToTheCount) {
  AddExample();
  // With no stored count, the current field count is returned.
  EXPECT_EQ(fields->OriginalFieldCount(), 3);
  // The count is stored as an OriginalFieldCount=5 custom string. Setting 0 removes the entry, and
  // the field count is used again.
  fields->SetOriginalFieldCount(5);
  EXPECT_EQ(fields->CustomStrings().strings(0), u"OriginalFieldCount=5");
  EXPECT_EQ(fields->OriginalFieldCount(), 5);
  fields->SetOriginalFieldCount(0);
  EXPECT_EQ(fields->CustomStrings().count(), 0);
  EXPECT_EQ(fields->OriginalFieldCount(), 3);
}

TEST_F(FieldsTest, SameFieldsComparesStorage) {
  AddExample();
  TnxFieldsDescriptor* other = platform::create<TnxFieldsDescriptor>(&dd);
  TnxFieldsDescriptor* empty = platform::create<TnxFieldsDescriptor>(&dd);
  // Two empty lists are not reported as having the same fields.
  EXPECT_FALSE(empty->HasSameFields(other, nullptr));
  // Loading the saved stream gives other the same fields, and removing one breaks the match.
  fieldReading(fieldSave(*fields, 47501), [&](TnxReader& r) { other->LoadFromReader(r); });
  EXPECT_TRUE(fields->HasSameFields(other, nullptr));
  other->RemoveField(2);
  EXPECT_FALSE(fields->HasSameFields(other, nullptr));
  platform::TObject::free(other);
  platform::TObject::free(empty);
}

// ============================================================ storage engine descriptors

template <class T>
using FieldOwned = TnxOwned<T>;

class StorageTest : public FieldDescriptorTest {
 protected:
  FieldTestDictionary dd;
  TnxFilesDescriptor* files = nullptr;
  // dd.files lets the descriptors below find this files descriptor through the dictionary, with
  // two files numbered 0 and 1.
  void SetUp() override {
    FieldDescriptorTest::SetUp();
    files = platform::create<TnxFilesDescriptor>(&dd);
    dd.files = files;
    files->AddFile(u"", nxbs4k, u"");
    files->AddFile(u"blb", nxbs4k, u"");
  }
  void TearDown() override {
    // Cleared before the free so the dictionary holds no pointer to the freed files descriptor.
    dd.files = nullptr;
    platform::TObject::free(files);
    FieldDescriptorTest::TearDown();
  }
};

TEST_F(StorageTest, FileNumbersAreCheckedAndFollowMoves) {
  // CreateOfClass makes the requested record class with header section Record. Its engine name
  // starts as nx1xDefault and its file number as 0.
  FieldOwned<TnxBaseRecordDescriptor> rec(TnxBaseRecordDescriptor::CreateOfClass(
      TnxHeapRecordDescriptor::staticClassInfo(), &dd, "Record"));
  EXPECT_EQ(rec->HeaderSection(), "Record");
  EXPECT_EQ(rec->RecordEngine(), u"nx1xDefault");
  // Only file numbers 0 and 1 exist, so 2 is refused.
  expectCode<EnxBaseRecordDescriptorException>([&] { rec->SetFileNumber(2); }, nxErrInvalidDescNumber,
                                               u"Invalid file number: 2");
  FieldOwned<TnxBaseBlobDescriptor> blob(
      TnxBaseBlobDescriptor::CreateOfClass(TnxHeapBlobDescriptor::staticClassInfo(), &dd, "Blob"));
  // The blob engine on file 1 vetoes removing that file, and the file count stays 2.
  blob->SetFileNumber(1);
  expectCode<EnxBaseBlobDescriptorException>([&] { files->RemoveFile(1); }, nxErrObjectInUse,
                                             u"Cannot remove file 1 because it is still referenced by a blob engine");
  EXPECT_EQ(files->FileCount(), 2);
  files->AddFile(u"inc", nxbs4k, u"");
  FieldOwned<TnxBaseAutoIncDescriptor> inc(
      TnxBaseAutoIncDescriptor::CreateOfClass(TnxAdvAutoIncDescriptor::staticClassInfo(), &dd, "AutoInc"));
  // MoveFile(2, 1) puts the third file at 1 and shifts the old file 1 to 2. inc goes from 2 to 1,
  // blob from 1 to 2, and rec stays at 0.
  inc->SetFileNumber(2);
  files->MoveFile(2, 1);
  EXPECT_EQ(inc->FileNumber(), 1);
  EXPECT_EQ(blob->FileNumber(), 2);
  EXPECT_EQ(rec->FileNumber(), 0);
  expectCode<EnxBaseAutoIncDescriptorException>(
      [&] { files->RemoveFile(1); }, nxErrObjectInUse,
      u"Cannot remove file 1 because it is still referenced by an autoinc engine");
  // Once inc moves to 0, file 1 can be removed, and blob's 2 closes up to 1.
  inc->SetFileNumber(0);
  files->RemoveFile(1);
  EXPECT_EQ(blob->FileNumber(), 1);
  // A stream may carry any number; the check finds it.
  fieldReading(B().Item(0).Int(2).Str("Variable").Int(7).b, [&](TnxReader& r) { rec->TnxBaseRecordDescriptor::LoadFromReader(r); });
  // The qualified calls run the base-class read and check, so only the base record part, the
  // engine name and the file number, is read and checked.
  expectCode<EnxBaseRecordDescriptorException>([&] { rec->TnxBaseRecordDescriptor::CheckValid(false); },
                                               nxErrInvalidDescNumber, u"Invalid file number: 7");
  EXPECT_EQ(rec->RecordEngine(), u"Variable");
  // A blob class is not a record class and is refused.
  expectCode<EnxBaseRecordDescriptorException>(
      [&] { TnxBaseRecordDescriptor::CreateOfClass(TnxBaseBlobDescriptor::staticClassInfo(), &dd, "X"); },
      nxErrUnsupportedDescriptor, u"RecordDescriptor class is not supported: TnxBaseBlobDescriptor");
}

TEST_F(StorageTest, HeapRecordStreamsAndDefaultsParts) {
  // The heap gets a block heap, and the compression descriptor gets type 3.
  FieldOwned<TnxHeapRecordDescriptor> rec(platform::create<TnxHeapRecordDescriptor>(&dd, std::string("Record")));
  rec->AddHeapDescriptor()->AddBlockHeapDescriptor();
  rec->AddRecordCompressionDescriptor()->SetCompressType(3);
  // Expected bytes of the heap part: engine name, a present flag and the class name of the block
  // heap, followed by the block heap's own part.
  const Bytes heap = B().Item(5).Int(2).Str("nx1xDefault").Bool(true).Str("TnxBaseBlockHeapDescriptor").Item(6).Int(1).Str("nx1xDefault").b;
  // IDs: the files descriptor and its two files take 1..3.
  const Bytes golden = B().Item(4)
                           .Int(2)
                           .Str("nx1xDefault")
                           .Int(0)
                           .Int(3)
                           .Bool(true)
                           .Str("TnxBaseHeapDescriptor")
                           .Add(heap)
                           .Bool(true)
                           .Str("TnxBaseRecordCompressionDescriptor")
                           .Int(3)
                           .Raw({1})
                           .Str("CompressType=3")
                           .Raw({0})
                           .Int(7)
                           .Str("")
                           .Int(1)
                           .Str("Smart")
                           .b;
  // Compression type 3 appears in the record stream as the custom string CompressType=3, followed
  // by Smart as the compression engine.
  EXPECT_EQ(fieldSave(*rec, 47501), golden);
  FieldOwned<TnxHeapRecordDescriptor> copy(platform::create<TnxHeapRecordDescriptor>(&dd, std::string("Record")));
  // Reading the same bytes gives a descriptor equal to the source.
  fieldReading(golden, [&](TnxReader& r) { copy->LoadFromReader(r); });
  EXPECT_TRUE(copy->IsEqual(rec.get()));
  EXPECT_EQ(copy->RecordCompressionDescriptor()->CompressType(), 3);
  // Version 1 without a heap: a default heap, and on the check a default block heap.
  fieldReading(B().Item(0, true).Int(1).Str("nx1xDefault").Int(1).Bool(false).b,
          [&](TnxReader& r) { copy->LoadFromReader(r); });
  ASSERT_NE(copy->HeapDescriptor(), nullptr);
  EXPECT_EQ(copy->HeapDescriptor()->HeapEngine(), u"nx1xDefault");
  EXPECT_EQ(copy->HeapDescriptor()->BlockHeapDescriptor(), nullptr);
  EXPECT_EQ(copy->RecordCompressionDescriptor(), nullptr);
  // CheckValid is what fills in the missing block heap, so a check changes the descriptor.
  copy->CheckValid(false);
  ASSERT_NE(copy->HeapDescriptor()->BlockHeapDescriptor(), nullptr);
  EXPECT_EQ(copy->HeapDescriptor()->BlockHeapDescriptor()->BlockHeapEngine(), u"nx1xDefault");
  // A heap version of 4 is refused by the heap class, and an unknown heap class name is refused by
  // the record class.
  expectCode<EnxBaseHeapDescriptorException>(
      [&] { fieldReading(B().Item(0).Int(2).Str("x").Int(0).Int(4).b, [&](TnxReader& r) { copy->LoadFromReader(r); }); },
      nxErrIncompatibleStream);
  expectCode<EnxHeapRecordDescriptorException>(
      [&] {
        fieldReading(B().Item(0).Int(2).Str("x").Int(0).Int(3).Bool(true).Str("TnxNoHeap").b,
                [&](TnxReader& r) { copy->LoadFromReader(r); });
      },
      nxErrUnsupportedDescriptor, u"HeapDescriptor class is not supported: TnxNoHeap");
}

TEST_F(StorageTest, HeapBlobGetsADefaultHeap) {
  FieldOwned<TnxHeapBlobDescriptor> blob(platform::create<TnxHeapBlobDescriptor>(&dd, std::string("Blob")));
  EXPECT_EQ(blob->HeapDescriptor(), nullptr);
  // As with the record, CheckValid fills in a default heap and block heap.
  blob->CheckValid(false);
  ASSERT_NE(blob->HeapDescriptor(), nullptr);
  ASSERT_NE(blob->HeapDescriptor()->BlockHeapDescriptor(), nullptr);
  FieldOwned<TnxHeapBlobDescriptor> copy(platform::create<TnxHeapBlobDescriptor>(&dd, std::string("Blob")));
  fieldReading(fieldSave(*blob, 47501), [&](TnxReader& r) { copy->LoadFromReader(r); });
  EXPECT_TRUE(copy->IsEqual(blob.get()));
  // Old clients: version 1 parts without the file number.
  EXPECT_EQ(fieldSave(*blob, 19999),
            B().Item(0, true).Int(1).Str("nx1xDefault").Int(1).Bool(true).Str("TnxBaseHeapDescriptor")
                .Item(0, true).Int(1).Str("nx1xDefault").Bool(true).Str("TnxBaseBlockHeapDescriptor")
                .Item(0, true).Int(1).Str("nx1xDefault").b);
  // Engine names compare without case, while a different heap engine makes the two unequal.
  copy->SetBlobEngine(u"NX1XDEFAULT");
  EXPECT_TRUE(copy->IsEqual(blob.get()));  // engine names ignore case
  copy->HeapDescriptor()->SetHeapEngine(u"Other");
  EXPECT_FALSE(copy->IsEqual(blob.get()));
}

TEST_F(StorageTest, AutoIncAndStreamVersions) {
  FieldOwned<TnxAdvAutoIncDescriptor> inc(platform::create<TnxAdvAutoIncDescriptor>(&dd, std::string("AutoInc")));
  // Both start at 1.
  EXPECT_EQ(inc->InitialValue(), 1u);
  EXPECT_EQ(inc->Step(), 1u);
  // A version-1 stream carrying 10 and 5 gives initial value 15 and step 5. Saving for 47501
  // writes version 2 with 15 and 5.
  fieldReading(B().Item(0).Int(1).Str("nx1xDefault").Int(0).Int(1).Int(10).Int(5).b,
          [&](TnxReader& r) { inc->LoadFromReader(r); });
  EXPECT_EQ(inc->InitialValue(), 15u);
  EXPECT_EQ(inc->Step(), 5u);
  EXPECT_EQ(fieldSave(*inc, 47501), B().Item(0).Int(1).Str("nx1xDefault").Int(0).Int(2).Int(15).Int(5).b);
  // This short stream is refused with nxErrIncompatibleStream.
  expectCode<EnxBaseAutoIncDescriptorException>(
      [&] { fieldReading(B().Item(0).Int(2).b, [&](TnxReader& r) { inc->LoadFromReader(r); }); }, nxErrIncompatibleStream);
  FieldOwned<TnxBaseStreamDescriptor> stream(platform::create<TnxBaseStreamDescriptor>(&dd, std::string("Stream")));
  // A plain stream descriptor writes only its item part, its version and its engine name.
  EXPECT_EQ(fieldSave(*stream, 47501), B().Item(5).Int(1).Str("nx1xDefault").b);
  expectCode<EnxBaseStreamDescriptorException>(
      [&] { fieldReading(B().Item(0).Int(2).b, [&](TnxReader& r) { stream->LoadFromReader(r); }); },
      nxErrIncompatibleStream);
  // Setters on both descriptors refuse while the dictionary is read-only. readOnly is cleared
  // again before the locals go out of scope.
  dd.readOnly = true;
  expectCode<EnxDataDictionaryException>([&] { inc->SetStep(3); }, nxErrDictionaryReadOnly);
  expectCode<EnxDataDictionaryException>([&] { stream->SetStreamEngine(u"X"); }, nxErrDictionaryReadOnly);
  dd.readOnly = false;
}

TEST_F(StorageTest, DestroyedDescriptorLeavesTheFileSubscribers) {
  {
    TnxBaseAutoIncDescriptor stackItem(&dd, "AutoInc");  // destroyed without the hook
    stackItem.SetFileNumber(1);
  }
  // Created and then freed at once by reset.
  FieldOwned<TnxBaseAutoIncDescriptor> inc(platform::create<TnxBaseAutoIncDescriptor>(&dd, std::string("AutoInc")));
  inc.reset();
  // A third file gives MoveFile and RemoveFile something to shift. They must run with both
  // descriptors gone and leave two files.
  files->AddFile(u"x", nxbs4k, u"");
  files->MoveFile(2, 1);  // would call freed items
  files->RemoveFile(1);
  EXPECT_EQ(files->FileCount(), 2);
}

TEST_F(StorageTest, CompressTypeLivesInTheCustomStrings) {
  // Type 0 is kept as no custom string at all, and the engine is Smart. Setting 3 adds the
  // CompressType entry, and setting 0 removes it again.
  FieldOwned<TnxBaseRecordCompressionDescriptor> c(platform::create<TnxBaseRecordCompressionDescriptor>(&dd));
  EXPECT_EQ(c->CompressType(), 0);
  EXPECT_EQ(c->RecordCompressionEngine(), u"Smart");
  c->SetCompressType(3);
  EXPECT_EQ(c->CustomStrings().strings(0), u"CompressType=3");
  EXPECT_EQ(c->CompressType(), 3);
  c->SetCompressType(0);
  EXPECT_EQ(c->CustomStrings().count(), 0);
}

}  // namespace
