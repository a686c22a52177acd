// Field classes: native buffers byte by byte, value conversions, ranges,
// validation, calculated fields, field and index definitions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

#include "nxllStreams.h"
#include "plDataSet.h"
#include "plVectorDataSet.h"

using namespace platform;
using pltest::TVectorDataSet;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the value's bytes in host order; the expected buffers below take a little-endian host, as
// Bytes{4, 3, 2, 1} for integer 16909060 shows.
template <class T>
Bytes le(T aValue) {
  Bytes b(sizeof(T));
  std::memcpy(b.data(), &aValue, sizeof(T));
  return b;
}
// Takes a by value, so the result is a fresh copy with b appended.
Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Frees framework objects through TObject::free when a unique_ptr lets go.
struct DataSetDeleter {
  void operator()(TObject* o) const { TObject::free(o); }
};

// size goes to FieldDefs().Add and is 0 for types of fixed width; raw is what the dataset must
// store for the row after set and Post; check reads the value back through the field.
struct NativeCase {
  const char* what;
  TFieldType type;
  int size;
  std::function<void(TField&)> set;
  Bytes raw;
  std::function<void(TField&)> check;
};

TEST(FieldClasses, RoundTripTheirNativeBuffers) {
  const DateTime noon = encodeDateTime(2025, 4, 20, 12, 0, 0, 0);
  // The expected buffers are one unit longer than the declared size for strings (size 6 gives 7
  // bytes) and for wide strings (size 3 gives 4 two-byte units). The size-5 cut keeps only whole
  // characters. Byte stores 200.4 as 200. A longword of 4000000000 reads as a large int, but
  // AsInteger raises RangeError. ftAutoInc with 3000000000 makes a TUnsignedAutoIncField. Currency
  // raw 12500 is stored as the double 1.25. The guid is stored in upper case with a trailing zero.
  const NativeCase cases[] = {
      {"string in 932", ftString, 6, [](TField& f) { f.SetAsString(u"アイ"); }, Bytes{0x83, 0x41, 0x83, 0x43, 0, 0, 0},
       [](TField& f) { EXPECT_EQ(f.AsString(), u"アイ"); }},
      {"string cut at a character", ftString, 5, [](TField& f) { f.SetAsString(u"アイウ"); },
       Bytes{0x83, 0x41, 0x83, 0x43, 0, 0}, [](TField& f) { EXPECT_EQ(f.AsString(), u"アイ"); }},
      {"wide string", ftWideString, 3, [](TField& f) { f.SetAsString(u"abcd"); }, Bytes{'a', 0, 'b', 0, 'c', 0, 0, 0},
       [](TField& f) { EXPECT_EQ(f.AsString(), u"abc"); }},
      {"smallint", ftSmallint, 0, [](TField& f) { f.SetAsInteger(-2); }, le<std::int16_t>(-2),
       [](TField& f) { EXPECT_EQ(f.AsInteger(), -2); }},
      {"integer", ftInteger, 0, [](TField& f) { f.SetAsString(u"16909060"); }, Bytes{4, 3, 2, 1},
       [](TField& f) { EXPECT_EQ(f.Value().type(), varInteger); }},
      {"word", ftWord, 0, [](TField& f) { f.SetAsInteger(65535); }, Bytes{0xFF, 0xFF},
       [](TField& f) { EXPECT_EQ(f.AsLargeInt(), 65535); }},
      {"shortint", ftShortint, 0, [](TField& f) { f.SetAsInteger(-1); }, Bytes{0xFF},
       [](TField& f) { EXPECT_EQ(f.AsInteger(), -1); }},
      {"byte", ftByte, 0, [](TField& f) { f.SetAsFloat(200.4); }, Bytes{200},
       [](TField& f) { EXPECT_EQ(f.AsInteger(), 200); }},
      {"longword", ftLongWord, 0, [](TField& f) { f.SetAsLargeInt(4000000000LL); }, le<std::uint32_t>(4000000000u),
       [](TField& f) { EXPECT_EQ(f.AsLargeInt(), 4000000000LL); EXPECT_THROW(f.AsInteger(), RangeError); }},
      {"unsigned autoinc", ftAutoInc, 0, [](TField& f) { f.SetAsLargeInt(3000000000LL); }, le<std::uint32_t>(3000000000u),
       [](TField& f) { EXPECT_TRUE(f.is<TUnsignedAutoIncField>()); }},
      {"largeint", ftLargeint, 0, [](TField& f) { f.SetAsLargeInt(-2); }, le<std::int64_t>(-2),
       [](TField& f) { EXPECT_EQ(bcdToStr(f.AsBCD()), u"-2"); }},
      {"boolean true", ftBoolean, 0, [](TField& f) { f.SetAsBoolean(true); }, Bytes{0xFF, 0xFF},
       [](TField& f) { EXPECT_EQ(f.AsString(), u"True"); }},
      {"boolean from text", ftBoolean, 0, [](TField& f) { f.SetAsString(u"false"); }, Bytes{0, 0},
       [](TField& f) { EXPECT_FALSE(f.AsBoolean()); }},
      {"float", ftFloat, 0, [](TField& f) { f.SetAsFloat(2.5); }, le<double>(2.5),
       [](TField& f) { EXPECT_EQ(f.AsString(), u"2.5"); }},
      {"currency", ftCurrency, 0, [](TField& f) { f.SetAsCurrency(Currency::fromRaw(12500)); }, le<double>(1.25),
       [](TField& f) { EXPECT_EQ(f.Value().type(), varCurrency); }},
      {"single", ftSingle, 0, [](TField& f) { f.SetAsFloat(1.5); }, le<float>(1.5f),
       [](TField& f) { EXPECT_EQ(f.AsFloat(), 1.5); }},
      {"extended", ftExtended, 0, [](TField& f) { f.SetAsFloat(1.0); },
       Bytes{0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}, [](TField& f) { EXPECT_EQ(f.AsFloat(), 1.0); }},
      {"date", ftDate, 0, [](TField& f) { f.SetAsDateTime(encodeDate(2025, 4, 20)); }, le<std::int32_t>(739361),
       [](TField& f) { EXPECT_EQ(f.AsDateTime(), encodeDate(2025, 4, 20)); }},
      {"time", ftTime, 0, [](TField& f) { f.SetAsDateTime(encodeTime(12, 34, 56, 789)); }, le<std::int32_t>(45296789),
       [](TField& f) { EXPECT_EQ(f.AsDateTime(), encodeTime(12, 34, 56, 789)); }},
      {"date-time", ftDateTime, 0, [noon](TField& f) { f.SetAsDateTime(noon); },
       le<double>(739361.0 * 86400000 + 43200000), [noon](TField& f) { EXPECT_EQ(f.AsDateTime(), noon); }},
      {"bytes", ftBytes, 3, [](TField& f) { f.SetAsBytes({1, 2}); }, Bytes{1, 2, 0},
       [](TField& f) { EXPECT_EQ(f.AsBytes(), (Bytes{1, 2, 0})); }},
      {"var bytes", ftVarBytes, 3, [](TField& f) { f.SetAsBytes({9}); }, Bytes{1, 0, 9, 0, 0},
       [](TField& f) { EXPECT_EQ(f.AsBytes(), Bytes{9}); }},
      {"guid", ftGuid, 38, [](TField& f) { f.SetAsString(u"{6b29fc40-ca47-1067-b31d-00dd010662da}"); },
       cat(Bytes{'{', '6', 'B', '2', '9', 'F', 'C', '4', '0', '-', 'C', 'A', '4', '7', '-', '1', '0', '6', '7', '-', 'B',
                 '3', '1', 'D', '-', '0', '0', 'D', 'D', '0', '1', '0', '6', '6', '2', 'D', 'A', '}'},
           Bytes{0}),
       [](TField& f) { EXPECT_EQ(static_cast<TGuidField&>(f).AsGuid().D1, 0x6B29FC40u); }},
  };
  // Each case gets its own dataset with the single field F, so no state carries from one type to
  // the next.
  for (const NativeCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<TVectorDataSet, DataSetDeleter> ds(platform::create<TVectorDataSet>());
    ds->FieldDefs().Add(u"F", c.type, c.size);
    ds->Open();
    TField& f = *ds->Fields()[0];
    ds->Append();
    EXPECT_TRUE(f.IsNull());
    c.set(f);
    EXPECT_FALSE(f.IsNull());
    ds->Post();
    // Row 0, column 0 as the vector dataset keeps it after Post.
    EXPECT_EQ(ds->RawValue(0, 0), c.raw);
    c.check(f);
    // Clearing in edit mode and posting must give null through both IsNull and Value.
    ds->Edit();
    f.Clear();
    ds->Post();
    EXPECT_TRUE(f.IsNull());
    EXPECT_TRUE(f.Value().isNull());
  }
}

// Currency raw 125000 reads back as "12.5". A BCD field reports its value as varCurrency, while
// FMTBcd keeps "-7.5" as varFmtBcd.
TEST(FieldClasses, BcdFieldsKeepTheirDigits) {
  std::unique_ptr<TVectorDataSet, DataSetDeleter> ds(platform::create<TVectorDataSet>());
  ds->FieldDefs().Add(u"B", ftBCD, 4);
  ds->FieldDefs().Add(u"F", ftFMTBcd, 8);
  ds->Open();
  ds->Append();
  ds->FieldByName(u"B")->SetAsCurrency(Currency::fromRaw(125000));
  ds->FieldByName(u"F")->SetAsString(u"-7.5");
  ds->Post();
  const Bytes raw = ds->RawValue(0, 0);
  // RawValue(0, 0) comes back as 34 bytes here.
  ASSERT_EQ(raw.size(), 34u);
  EXPECT_EQ(ds->FieldByName(u"B")->AsCurrency(), Currency::fromRaw(125000));
  EXPECT_EQ(ds->FieldByName(u"B")->AsString(), u"12.5");
  EXPECT_EQ(ds->FieldByName(u"F")->AsString(), u"-7.5");
  EXPECT_EQ(ds->FieldByName(u"F")->Value().type(), varFmtBcd);
  EXPECT_EQ(ds->FieldByName(u"B")->Value().type(), varCurrency);
}

// Blobs store their bytes as given, a memo stores 8-bit text, and a wide memo stores two bytes per
// character. Setting the blob marks it Modified before Post. A graphic column becomes a
// TGraphicField and reads null when never set.
TEST(FieldClasses, BlobFieldsGoThroughStreams) {
  std::unique_ptr<TVectorDataSet, DataSetDeleter> ds(platform::create<TVectorDataSet>());
  ds->FieldDefs().Add(u"B", ftBlob);
  ds->FieldDefs().Add(u"M", ftMemo);
  ds->FieldDefs().Add(u"W", ftWideMemo);
  ds->FieldDefs().Add(u"G", ftGraphic);
  ds->Open();
  EXPECT_TRUE(ds->FieldByName(u"G")->is<TGraphicField>());
  ds->Append();
  ds->FieldByName(u"B")->SetAsBytes({1, 2, 3});
  ds->FieldByName(u"M")->SetAsString(u"メモ");
  ds->FieldByName(u"W")->SetAsString(u"wide");
  EXPECT_TRUE(static_cast<TBlobField*>(ds->FieldByName(u"B"))->Modified());
  ds->Post();
  EXPECT_EQ(ds->RawValue(0, 0), (Bytes{1, 2, 3}));
  EXPECT_EQ(ds->RawValue(0, 1), (Bytes{0x83, 0x81, 0x83, 0x82}));
  EXPECT_EQ(ds->RawValue(0, 2), (Bytes{'w', 0, 'i', 0, 'd', 0, 'e', 0}));
  EXPECT_EQ(ds->FieldByName(u"M")->AsString(), u"メモ");
  EXPECT_EQ(ds->FieldByName(u"W")->AsString(), u"wide");
  EXPECT_EQ(static_cast<TBlobField*>(ds->FieldByName(u"B"))->BlobSize(), 3);
  EXPECT_TRUE(ds->FieldByName(u"G")->IsNull());
  // Empty memos read as empty text (the sanitizer build aborted on the wide one).
  ds->Append();
  ds->Post();
  EXPECT_EQ(ds->FieldByName(u"W")->AsString(), u"");
  EXPECT_EQ(ds->FieldByName(u"M")->AsString(), u"");
  EXPECT_TRUE(ds->FieldByName(u"B")->AsBytes().empty());
  // Back in browse mode, so the next blob write is refused.
  ds->First();
  // Writing needs edit mode.
  EXPECT_THROW(ds->FieldByName(u"B")->SetAsBytes({4}), EDatabaseError);
}

// The variant field stores a string, then an integer, each read back as written.
TEST(FieldClasses, VariantFieldKeepsTheVariant) {
  std::unique_ptr<TVectorDataSet, DataSetDeleter> ds(platform::create<TVectorDataSet>());
  ds->FieldDefs().Add(u"V", ftVariant);
  ds->Open();
  ds->Append();
  ds->Fields()[0]->SetValue(Variant(u"x"));
  ds->Post();
  EXPECT_EQ(ds->Fields()[0]->Value(), Variant(u"x"));
  ds->Edit();
  ds->Fields()[0]->SetAsInteger(7);
  ds->Post();
  EXPECT_EQ(ds->Fields()[0]->AsInteger(), 7);
}

// limit sets MinValue and MaxValue, or nothing when the type's own range is under test; inside
// must be accepted and outside refused.
struct RangeCase {
  const char* what;
  TFieldType type;
  std::function<void(TField&)> limit;
  std::function<void(TField&)> inside;
  std::function<void(TField&)> outside;
};

TEST(FieldClasses, MinAndMaxValuesRefuse) {
  const RangeCase cases[] = {
      {"integer min/max", ftInteger,
       [](TField& f) { static_cast<TIntegerField&>(f).SetMinValue(1); static_cast<TIntegerField&>(f).SetMaxValue(10); },
       [](TField& f) { f.SetAsInteger(10); }, [](TField& f) { f.SetAsInteger(11); }},
      {"integer min", ftInteger,
       [](TField& f) { static_cast<TIntegerField&>(f).SetMinValue(1); static_cast<TIntegerField&>(f).SetMaxValue(10); },
       [](TField& f) { f.SetAsInteger(1); }, [](TField& f) { f.SetAsString(u"0"); }},
      {"smallint type range", ftSmallint, [](TField&) {}, [](TField& f) { f.SetAsInteger(32767); },
       [](TField& f) { f.SetAsInteger(32768); }},
      {"byte type range", ftByte, [](TField&) {}, [](TField& f) { f.SetAsInteger(255); },
       [](TField& f) { f.SetAsInteger(-1); }},
      {"largeint", ftLargeint,
       [](TField& f) { static_cast<TLargeintField&>(f).SetMinValue(-5); static_cast<TLargeintField&>(f).SetMaxValue(5); },
       [](TField& f) { f.SetAsLargeInt(-5); }, [](TField& f) { f.SetAsLargeInt(6); }},
      {"float", ftFloat,
       [](TField& f) { static_cast<TFloatField&>(f).SetMinValue(0.5); static_cast<TFloatField&>(f).SetMaxValue(1.5); },
       [](TField& f) { f.SetAsFloat(1.5); }, [](TField& f) { f.SetAsFloat(0.25); }},
  };
  // One dataset per case; the inside value is read as kept, so the refused outside value can be
  // shown to leave it in place. The "integer min" case refuses through SetAsString, so text input
  // is range-checked too.
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<TVectorDataSet, DataSetDeleter> ds(platform::create<TVectorDataSet>());
    ds->FieldDefs().Add(u"F", c.type);
    ds->Open();
    TField& f = *ds->Fields()[0];
    c.limit(f);
    ds->Append();
    c.inside(f);
    const Variant kept = f.Value();
    EXPECT_THROW(c.outside(f), EDatabaseError);
    EXPECT_EQ(f.Value(), kept);  // the refused value left nothing behind
  }
}

// With only two fields, index 5 and the name "NOPE" both raise. So do reading a boolean as a
// float, setting "maybe" on a boolean, and reading a date as bytes.
TEST(FieldClasses, WrongAccessorRaises) {
  std::unique_ptr<TVectorDataSet, DataSetDeleter> ds(platform::create<TVectorDataSet>());
  ds->FieldDefs().Add(u"B", ftBoolean);
  ds->FieldDefs().Add(u"D", ftDate);
  ds->Open();
  ds->Append();
  EXPECT_THROW(ds->FieldByName(u"B")->AsFloat(), EDatabaseError);
  EXPECT_THROW(ds->FieldByName(u"B")->SetAsString(u"maybe"), EDatabaseError);
  EXPECT_THROW(ds->FieldByName(u"D")->AsBytes(), EDatabaseError);
  EXPECT_THROW(ds->FieldByName(u"NOPE"), EDatabaseError);
  EXPECT_THROW(ds->Fields()[5], EDatabaseError);
}

// Counts Translate calls per direction, then delegates, so tests can see when a field
// transliterates.
class CountingDataSet : public TVectorDataSet {
 public:
  void Translate(const char* aSource, char* aDest, bool aToOem) override {
    ++(aToOem ? toOem : fromOem);
    TVectorDataSet::Translate(aSource, aDest, aToOem);
  }
  int toOem = 0;
  int fromOem = 0;
};

// Setting S translates once toward the dataset. AsAnsiString and AsString each translate once
// back, so fromOem reaches 2. With Transliterate off, setting "x" adds no toOem call. The
// fixed-char field drops trailing blanks on read. Setting 8-bit text tagged with code page 65001
// converts it to the client's code page before storing.
TEST(FieldClasses, TransliterateAndFixedChar) {
  std::unique_ptr<CountingDataSet, DataSetDeleter> ds(platform::create<CountingDataSet>());
  ds->FieldDefs().Add(u"S", ftString, 8);
  ds->FieldDefs().Add(u"C", ftFixedChar, 4);
  ds->Open();
  auto* s = static_cast<TStringField*>(ds->FieldByName(u"S"));
  auto* c = static_cast<TStringField*>(ds->FieldByName(u"C"));
  EXPECT_TRUE(c->FixedChar());
  ds->Append();
  s->SetAsString(u"ｱ漢");  // half-width katakana: one byte; kanji: two
  EXPECT_EQ(ds->toOem, 1);
  EXPECT_EQ(s->AsAnsiString().bytes, std::string("\xB1\x8A\xBF"));
  EXPECT_EQ(s->AsString(), u"ｱ漢");
  EXPECT_EQ(ds->fromOem, 2);
  s->SetTransliterate(false);
  s->SetAsString(u"x");
  EXPECT_EQ(ds->toOem, 1);
  c->SetAsString(u"ab  ");
  EXPECT_EQ(c->AsString(), u"ab");
  // 8-bit text in another code page is converted to the client's.
  s->SetAsAnsiString(AnsiString{"\xE3\x82\xA2", 65001});
  EXPECT_EQ(s->AsAnsiString().bytes, std::string("\x83\x41"));
}

// A wide text reads back as written, cut to its size: one that fills the
// field, a shorter one after a longer (nothing of the longer one stays), one
// longer than a read on the stack holds, and a fixed one without its blanks.
TEST(FieldClasses, WideTextReadsBackWhole) {
  // 299 'x' plus one kanji make exactly 300 characters, the size of the fields that take it.
  const std::u16string longText = std::u16string(299, u'x') + u"\u6F22";
  struct Case {
    const char* name;
    bool fixed;
    int size;
    std::vector<std::u16string> writes;  // the last one is read
    std::u16string read;
  } cases[] = {
      {"fills the field", false, 3, {u"abc"}, u"abc"},
      {"cut to the size", false, 3, {u"abcd"}, u"abc"},
      {"shorter after longer", false, 8, {u"abcdefgh", u"ab"}, u"ab"},
      {"longer than the stack", false, 300, {longText}, longText},
      {"long, then short", false, 300, {longText, u"y"}, u"y"},
      {"empty", false, 5, {u"abc", u""}, u""},
      {"fixed", true, 5, {u"ab   "}, u"ab"},
  };
  // In each case every write goes into the same appended row before one Post. faFixed is set on
  // the definition before Open, so the field is created fixed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TVectorDataSet, DataSetDeleter> ds(platform::create<TVectorDataSet>());
    TFieldDef& def = ds->FieldDefs().Add(u"W", ftWideString, c.size);
    if (c.fixed) def.SetAttributes(TFieldAttributes{faFixed});
    ds->Open();
    TField* w = ds->FieldByName(u"W");
    ds->Append();
    for (const std::u16string& v : c.writes) w->SetAsString(v);
    ds->Post();
    EXPECT_EQ(w->AsString(), c.read);
  }
}

class ValidateTest : public ::testing::Test {
 public:
  // Records each value before refusing it, so a test can see that a refused value still reached
  // the handler.
  void OnValidate(TField* aField) {
    seen = aField->AsInteger();
    if (seen < 0) DatabaseError(u"negative");
  }
  void OnChange(TField*) { ++changes; }
  void OnCalc(TDataSet* aDataSet) {
    // Makes TWICE twice the current ID; it only runs while the dataset computes calculated fields.
    aDataSet->FieldByName(u"TWICE")->SetAsInteger(aDataSet->FieldByName(u"ID")->AsInteger() * 2);
  }
  int seen = 0;
  int changes = 0;
};

// OnValidate sees 5 before it is stored. -3 is seen, refused and not stored, so the field keeps 5
// and OnChange does not fire again.
TEST_F(ValidateTest, OnValidateSeesTheNewValueAndCanRefuse) {
  std::unique_ptr<TVectorDataSet, DataSetDeleter> ds(platform::create<TVectorDataSet>());
  ds->FieldDefs().Add(u"ID", ftInteger);
  ds->AddRow({Variant(1)});
  ds->Open();
  TField* id = ds->FieldByName(u"ID");
  id->SetOnValidate(TFieldNotifyEvent::Of<&ValidateTest::OnValidate>(this));
  id->SetOnChange(TFieldNotifyEvent::Of<&ValidateTest::OnChange>(this));
  ds->Edit();
  id->SetAsInteger(5);
  EXPECT_EQ(seen, 5);
  EXPECT_EQ(changes, 1);
  EXPECT_THROW(id->SetAsInteger(-3), EDatabaseError);
  EXPECT_EQ(seen, -3);
  EXPECT_EQ(id->AsInteger(), 5);
  EXPECT_EQ(changes, 1);
}

// ID and TWICE are created as persistent fields before Open, so the dataset makes no default
// fields. TWICE is calculated, so its FieldNo is -1.
TEST_F(ValidateTest, CalculatedFieldsFollowEveryFetch) {
  std::unique_ptr<TVectorDataSet, DataSetDeleter> ds(platform::create<TVectorDataSet>());
  ds->FieldDefs().Add(u"ID", ftInteger);
  for (int i = 1; i <= 3; ++i) ds->AddRow({Variant(i)});
  TField* id = createField(TIntegerField::staticClassInfo(), nullptr);
  id->SetFieldName(u"ID");
  id->SetDataSet(ds.get());
  TField* twice = createField(TIntegerField::staticClassInfo(), nullptr);
  twice->SetFieldName(u"TWICE");
  twice->SetFieldKind(fkCalculated);
  twice->SetDataSet(ds.get());
  ds->OnCalcFields = TDataSetNotifyEvent::Of<&ValidateTest::OnCalc>(this);
  ds->Open();
  EXPECT_FALSE(ds->DefaultFields());
  EXPECT_EQ(ds->CalcFieldsSize(), 5);
  EXPECT_EQ(twice->FieldNo(), -1);
  // TWICE follows each fetch: 2 on ID 1 and 6 on ID 3. Setting ID to 10 in edit gives 20 at once,
  // and Cancel brings back 6.
  EXPECT_EQ(twice->AsInteger(), 2);
  ds->Last();
  EXPECT_EQ(twice->AsInteger(), 6);
  ds->Edit();
  id->SetAsInteger(10);  // AutoCalcFields recalculates
  EXPECT_EQ(twice->AsInteger(), 20);
  ds->Cancel();
  EXPECT_EQ(twice->AsInteger(), 6);
  ds->Close();
  EXPECT_EQ(ds->FieldCount(), 2);  // persistent fields stay
}

// Definitions carry Required and Size into the fields, and FieldNo counts from 1, so NAME is 2.
// AddFromFields copies name, type, size and Required. Adding "name" to the copy raises because
// names are compared without case.
TEST(FieldDefinitions, FromFieldsAndTypeChecks) {
  std::unique_ptr<TVectorDataSet, DataSetDeleter> ds(platform::create<TVectorDataSet>());
  ds->FieldDefs().Add(u"ID", ftInteger, 0, true);
  ds->FieldDefs().Add(u"NAME", ftString, 12);
  ds->Open();
  EXPECT_TRUE(ds->FieldByName(u"ID")->Required());
  EXPECT_EQ(ds->FieldByName(u"NAME")->Size(), 12);
  EXPECT_EQ(ds->FieldByName(u"NAME")->FieldNo(), 2);
  TFieldDefs copy;
  copy.AddFromFields(ds->Fields());
  ASSERT_EQ(copy.Count(), 2);
  EXPECT_EQ(copy.Items(1).Name(), u"NAME");
  EXPECT_EQ(copy.Items(1).DataType(), ftString);
  EXPECT_EQ(copy.Items(1).Size(), 12);
  EXPECT_TRUE(copy.Items(0).Required());
  EXPECT_THROW(copy.Add(u"name", ftInteger), EDatabaseError);
  ds->Close();
  // A persistent field of another type than its definition refuses to open.
  TField* wrong = createField(TStringField::staticClassInfo(), nullptr);
  wrong->SetFieldName(u"ID");
  wrong->SetDataSet(ds.get());
  EXPECT_THROW(ds->Open(), EDatabaseError);
  EXPECT_FALSE(ds->Active());
}

// The settings of a field a caller can read, class by class.
std::string settingsOf(const TField& f) {
  // Joins every setting a caller can read into one string, then appends the class-specific ones
  // for each class objectAs finds, so two fields compare equal only when all these settings match.
  std::string s = toUtf8(f.FieldName()) + " " + std::string(f.className()) + " " + toUtf8(fieldTypeName(f.DataType())) +
                  " size " + std::to_string(f.Size()) + " label " + toUtf8(f.DisplayName()) + " name '" +
                  toUtf8(f.Name()) + "' kind " + std::to_string(int(f.FieldKind())) + (f.ReadOnly() ? " read-only" : "") +
                  (f.Required() ? " required" : "") + (f.Visible() ? "" : " hidden") +
                  (f.OnChange() ? " on-change" : "") + (f.OnValidate() ? " on-validate" : "");
  if (const auto* t = objectAs<TStringField>(&f))
    s += std::string(t->Transliterate() ? " transliterate" : "") + (t->FixedChar() ? " fixed" : "");
  if (const auto* i = objectAs<TIntegerField>(&f))
    s += " range " + std::to_string(i->MinValue()) + ".." + std::to_string(i->MaxValue());
  if (const auto* l = objectAs<TLargeintField>(&f))
    s += " range " + std::to_string(l->MinValue()) + ".." + std::to_string(l->MaxValue());
  if (const auto* d = objectAs<TFloatField>(&f))
    s += " range " + std::to_string(d->MinValue()) + ".." + std::to_string(d->MaxValue()) + " precision " +
         std::to_string(d->Precision());
  if (const auto* b = objectAs<TBCDField>(&f)) s += " precision " + std::to_string(b->Precision());
  if (const auto* b = objectAs<TBlobField>(&f)) s += b->Modified() ? " modified" : "";
  return s;
}

// Its empty handler only serves to make OnChange and OnValidate non-null.
struct FieldEvents {
  void Changed(TField*) {}
};

// A field used and changed by its caller, then reused for its definition,
// has every setting a field just made from that definition has.
TEST(FieldDefinitions, AReusedFieldHasTheSettingsOfANewOne) {
  TFieldDefs defs;
  defs.Add(u"S", ftString, 12);
  defs.Add(u"SF", ftString, 6).SetAttributes(TFieldAttributes{faFixed, faReadonly});
  defs.Add(u"FC", ftFixedChar, 4, true);
  defs.Add(u"W", ftWideString, 9);
  defs.Add(u"I", ftInteger);
  defs.Add(u"SI", ftSmallint).SetAttributes(TFieldAttributes{faHiddenCol});
  defs.Add(u"L", ftLargeint);
  defs.Add(u"F", ftFloat);
  defs.Add(u"SG", ftSingle);
  defs.Add(u"X", ftExtended);
  defs.Add(u"C", ftCurrency);
  defs.Add(u"B", ftBCD, 2).SetPrecision(10);
  defs.Add(u"FB", ftFMTBcd, 4);
  defs.Add(u"G", ftGuid, 38);
  defs.Add(u"BY", ftBytes, 8);
  defs.Add(u"VB", ftVarBytes, 20);
  defs.Add(u"D", ftDate);
  defs.Add(u"BO", ftBoolean);
  defs.Add(u"BL", ftBlob);
  defs.Add(u"M", ftMemo);
  defs.Add(u"IC", ftInteger).SetInternalCalcField(true);
  FieldEvents events;
  // For each definition, used gets every setting changed. ASSERT_NE shows the changes appear in
  // settingsOf, so the final equality proves ReuseField put back each setting CreateField gives.
  for (int i = 0; i < defs.Count(); ++i) {
    const TFieldDef& def = defs.Items(i);
    SCOPED_TRACE(toUtf8(def.Name()));
    std::unique_ptr<TField, DataSetDeleter> fresh(def.CreateField(nullptr, nullptr));
    std::unique_ptr<TField, DataSetDeleter> used(def.CreateField(nullptr, nullptr));
    used->SetName(u"named");
    used->SetFieldName(u"other");
    used->SetDisplayLabel(u"label");
    used->SetFieldKind(fkCalculated);
    used->SetReadOnly(!used->ReadOnly());
    used->SetRequired(!used->Required());
    used->SetVisible(!used->Visible());
    used->SetOnChange(TFieldNotifyEvent::Of<&FieldEvents::Changed>(&events));
    used->SetOnValidate(TFieldNotifyEvent::Of<&FieldEvents::Changed>(&events));
    if (!used->IsBlob() && !objectAs<TStringField>(used.get()) && !objectAs<TBytesField>(used.get()) &&
        !objectAs<TBCDField>(used.get()))
      used->SetSize(3);
    if (auto* t = objectAs<TStringField>(used.get())) {
      t->SetTransliterate(false);
      t->SetFixedChar(!t->FixedChar());
    }
    if (auto* n = objectAs<TIntegerField>(used.get())) {
      n->SetMinValue(-5);
      n->SetMaxValue(5);
    }
    if (auto* n = objectAs<TLargeintField>(used.get())) {
      n->SetMinValue(-5);
      n->SetMaxValue(5);
    }
    if (auto* n = objectAs<TFloatField>(used.get())) {
      n->SetMinValue(-5);
      n->SetMaxValue(5);
      n->SetPrecision(3);
    }
    if (auto* n = objectAs<TBCDField>(used.get())) n->SetPrecision(3);
    if (auto* b = objectAs<TBlobField>(used.get())) b->SetModified(true);
    ASSERT_NE(settingsOf(*used), settingsOf(*fresh));
    ASSERT_TRUE(def.ReuseField(*used));
    EXPECT_EQ(settingsOf(*used), settingsOf(*fresh));
  }
  // A field of another class is refused and left as it was.
  std::unique_ptr<TField, DataSetDeleter> text(defs.Items(0).CreateField(nullptr, nullptr));
  text->SetDisplayLabel(u"kept");
  EXPECT_FALSE(defs.Items(4).ReuseField(*text));
  EXPECT_EQ(text->DisplayName(), u"kept");
}

// Lists short and long find a name without regard to ASCII case only, the
// first of two after a rename, nothing once cleared or renamed away.
TEST(FieldDefinitions, NamesAreFoundInShortAndLongLists) {
  for (const int count : {3, 40}) {
    SCOPED_TRACE(count);
    TFieldDefs defs;
    for (int i = 0; i < count; ++i) defs.Add(u"Field" + nxIntToStr(i), ftInteger);
    defs.Add(u"Größe", ftString, 5);
    const int last = count;
    struct Case {
      const char16_t* name;
      int index;
    };
    // Names match when only ASCII letters differ in case, so "GRößE" finds "Größe", but "GRÖSSE"
    // and "GRÖßE" do not. Neither a prefix, an extra digit nor the empty string matches. last is
    // the index of "Größe", added after the count fields.
    const Case cases[] = {{u"FIELD0", 0}, {u"field2", 2}, {u"Field1", 1}, {u"GRÖSSE", -1}, {u"GRÖßE", -1}, {u"größe", last},
                          {u"GRößE", last}, {u"Größe", last}, {u"Field", -1}, {u"Field00", -1}, {u"", -1}};
    for (const Case& c : cases) {
      EXPECT_EQ(defs.IndexOf(c.name), c.index) << toUtf8(c.name);
      EXPECT_EQ(defs.Find(c.name), c.index < 0 ? nullptr : &defs.Items(c.index)) << toUtf8(c.name);
    }
    // Add refuses a name equal but for case. A later Add still gets the next index, last + 1.
    EXPECT_THROW(defs.Add(u"FIELD1", ftInteger), EDatabaseError);
    defs.Add(u"Later", ftInteger);
    EXPECT_EQ(defs.IndexOf(u"LATER"), last + 1);
    // A rename: the old name is gone, the new one found, and of two equal
    // names the first answers.
    defs.Items(0).SetName(u"Renamed");
    EXPECT_EQ(defs.IndexOf(u"field0"), -1);
    EXPECT_EQ(defs.IndexOf(u"RENAMED"), 0);
    // SetName accepts a name equal to Items(1)'s, and IndexOf answers the first of the two. Once
    // Items(1) is renamed away, Items(2) answers.
    defs.Items(2).SetName(u"field1");
    EXPECT_EQ(defs.IndexOf(u"Field1"), 1);
    defs.Items(1).SetName(u"Other");
    EXPECT_EQ(defs.IndexOf(u"Field1"), 2);
    // Clear leaves no name behind, and the next Add starts again at index 0.
    defs.Clear();
    EXPECT_EQ(defs.IndexOf(u"Later"), -1);
    defs.Add(u"Later", ftString, 3);
    EXPECT_EQ(defs.IndexOf(u"later"), 0);
  }
}

// Field lists match without regard to case or spaces after ';'. For "NAME", byNameOnly, whose
// fields are exactly that, beats byName, whose first field it is. With its flag true,
// GetIndexForFields answers byName. An unknown field list raises. Assign copies all three
// definitions, and Find on the copy ignores case and keeps the options.
TEST(IndexDefinitions, FindIndexForFields) {
  TIndexDefs defs;
  defs.Add(u"byName", u"NAME;ID", {ixCaseInsensitive});
  defs.Add(u"byId", u"ID", {ixPrimary, ixUnique});
  defs.Add(u"byNameOnly", u"name", {});
  EXPECT_EQ(defs.FindIndexForFields(u"ID").Name(), u"byId");
  EXPECT_EQ(defs.FindIndexForFields(u"NAME").Name(), u"byNameOnly");  // exact before leading
  EXPECT_EQ(defs.FindIndexForFields(u"name; id").Name(), u"byName");
  EXPECT_EQ(defs.GetIndexForFields(u"NAME", true)->Name(), u"byName");
  EXPECT_THROW(defs.FindIndexForFields(u"OTHER"), EDatabaseError);
  TIndexDefs copy;
  copy.Assign(defs);
  EXPECT_EQ(copy.Count(), 3);
  EXPECT_TRUE(copy.Find(u"BYID")->Options().contains(ixUnique));
}

}  // namespace
