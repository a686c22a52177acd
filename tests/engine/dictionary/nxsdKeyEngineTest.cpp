/*
 * Exercises the key engines that turn table records into comparable key buffers, driven through
 * the KeyEngineTest fixture. Each test adds fields to the fixture's table, places them in a key
 * descriptor with NewKey and Add, and sets direction, null behaviour, sub-engine, locale or length
 * on the key fields. It then builds an engine with Engine and checks BuildKey output against the
 * CompareKey, CompareRecord and CompareKeyToRecord results and the conversions back out of keys.
 * Keys come from AllocKey, are filled from NewRecord buffers and are released with FreeKey.
 * Failures are checked by code, and sometimes by message, through expectCode.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "nxllBde.h"
#include "nxsdKeyEngineTestSupport.h"
#include "nxsdTestSupport.h"
#include "plCollation.h"
#include "plDateTime.h"

// Registers class info for the fixture's KeyTable under TnxDictionaryItem, so the table takes part
// in the same class-info lookups as other dictionary items.
PL_CLASS_INFO_IMPL(nxsdkeytest::KeyTable, TnxDictionaryItem, "KeyTable", nullptr)

// A key descriptor class no key engine serves.
class TnxOrphanKeyDescriptor : public TnxBaseKeyDescriptor {
  // Gives the descriptor its own class info; the engine lookup in
  // EngineNamesAnyCaseAndUnknownNames works from this class rather than from
  // TnxBaseKeyDescriptor's.
  PL_CLASS_INFO_DECL()
 public:
  using TnxBaseKeyDescriptor::TnxBaseKeyDescriptor;
  // A fixed length lets the descriptor report a size without holding any key fields.
  std::uint32_t KeyLen() override { return 8; }
};
// Registers the orphan under TnxBaseKeyDescriptor; the expected error text, TnxOrphanKeyEngine,
// shows the engine class is looked up by a name derived from this descriptor class name.
PL_CLASS_INFO_IMPL(TnxOrphanKeyDescriptor, TnxBaseKeyDescriptor, "TnxOrphanKeyDescriptor", nullptr)

namespace {

using nxsdkeytest::KeyEngineTest;
using nxsdtest::expectCode;
using Record = std::vector<std::uint8_t>;

// Pins the exact bytes of a three-field key: A set, B left null, C set to one wide character.
TEST_F(KeyEngineTest, GoldenKeyBytes) {
  const auto a = AddField(u"A", nxtInt32);
  const auto b = AddField(u"B", nxtShortString, 3);
  const auto c = AddField(u"C", nxtWideString, 2);
  auto* k = NewKey();
  k->Add(a);
  k->Add(b);
  k->Add(c);
  auto engine = Engine(k);
  // The length covers a leading flag byte plus one slot per field, whatever values the record
  // holds.
  ASSERT_EQ(engine->KeyLength(), 15);
  Record r = NewRecord();
  Set<std::int32_t>(r, a, 7);
  SetWide(r, c, u"\u30A2");
  PnxKeyBuffer key = engine->AllocKey();
  ASSERT_EQ(engine->BuildKey(r.data(), key, 0, false), 0);
  // The readable parts: 7 follows the first byte in little-endian order, B contributes only zeros,
  // and U+30A2 appears as 0xA2, 0x30 in C's slot.
  const std::vector<std::uint8_t> expected{0xFA, 7, 0, 0, 0, 0, 0, 0, 0, 0xA2, 0x30, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<std::uint8_t>(key, key + 15), expected);
  // True because B was never set, even though A and C hold values.
  EXPECT_TRUE(engine->KeyContainsNulls(key));
  // A null record pointer is reported through the return code, not by throwing.
  EXPECT_EQ(engine->BuildKey(nullptr, key, 0, false), nxErrInvalidParam);
  engine->FreeKey(key);
  // FreeKey takes the buffer by reference and clears the caller's pointer.
  EXPECT_EQ(key, nullptr);
}

// Sub-engine names on key fields are matched without regard to case, and unknown names fail when
// the engine is built.
TEST_F(KeyEngineTest, EngineNamesAnyCaseAndUnknownNames) {
  const auto s = AddField(u"Name", nxtShortString, 10);
  auto* k = NewKey();
  k->Add(s)->SetKeyFieldEngine(u"numbersonly");
  auto engine = Engine(k);
  EXPECT_TRUE(engine->GetKeyFieldEngine(0)->is<TnxNumbersOnlyCKFE>());
  // Once a sub-engine is attached, the field is found under its name with the engine name
  // appended; -1 + 1 is simply index 0.
  EXPECT_EQ(engine->GetFieldFromName(u"Name_NumbersOnly"), -1 + 1);
  EXPECT_EQ(engine->GetFieldFromName(u"name_numbersonly"), 0);
  // The bare field name no longer matches and yields -1.
  EXPECT_EQ(engine->GetFieldFromName(u"Name"), -1);

  auto* plain = NewKey();
  plain->Add(s);
  // With no sub-engine set, the key field uses TnxCompositeKeyFieldEngine itself.
  EXPECT_TRUE(Engine(plain)->GetKeyFieldEngine(0)->classInfo().name == std::string("TnxCompositeKeyFieldEngine"));

  auto* unknown = NewKey();
  unknown->Add(s)->SetKeyFieldEngine(u"Nope");
  // Building the engine and the static descriptor check both refuse the unknown name with the same
  // code.
  expectCode([&] { Engine(unknown); }, nxErrUnsupportedSubEngine, u"CompositeKeyFieldEngine \"Nope\" is not registered");
  expectCode([&] { TnxBaseKeyEngine::CheckValidBaseFromDescriptor(unknown); }, nxErrUnsupportedSubEngine);
  // The list is comma-separated and starts with the empty name, shown as "", which stands for the
  // plain composite engine.
  EXPECT_EQ(TnxCompositeKeyFieldEngine::RegisteredEngines(),
            u"\"\",DateOnly,DateOnlyMonth,DateOnlyWeek,DateOnlyYear,NumbersOnly");

  // A key descriptor class without an engine.
  auto* ref = NewKey<TnxOrphanKeyDescriptor>();
  // CreateFor throws, while TryCreateFor below returns the code instead.
  expectCode([&] { TnxBaseKeyEngine::CreateFor(ref); }, nxErrUnsupportedSubEngine,
             u"Unknown Key engine: \"TnxOrphanKeyEngine\"");
  // A non-null starting value lets the test see that TryCreateFor resets its out parameter to
  // nullptr on failure.
  TnxBaseKeyEngine* none = reinterpret_cast<TnxBaseKeyEngine*>(1);
  EXPECT_EQ(TnxBaseKeyEngine::TryCreateFor(ref, none), nxErrUnsupportedSubEngine);
  EXPECT_EQ(none, nullptr);
  TnxBaseKeyEngine* made = nullptr;
  // The plain key from above succeeds and hands back an engine in made.
  EXPECT_EQ(TnxBaseKeyEngine::TryCreateFor(plain, made), 0);
  // made did not come from the fixture's Engine helper, so it is freed here directly.
  platform::TObject::free(made);
}

// Blob fields are refused by the composite engine, while RefNr, BCD and FmtBCD fields can be
// keyed.
TEST_F(KeyEngineTest, FieldTypesAcceptedAndRefused) {
  const auto blob = AddField(u"Blob", nxtBlobMemo);
  const auto ref = AddField(u"Ref", nxtRefNr);
  const auto bcd = AddField(u"Bcd", nxtBCD);
  const auto fmt = AddField(u"Fmt", nxtFmtBCD, 10, 2);
  auto* k = NewKey();
  k->Add(blob);
  // The message names the engine class that refused the type.
  expectCode([&] { Engine(k); }, nxErrNotSupported, u"not supported by TnxCompositeKeyFieldEngine");
  expectCode([&] { TnxBaseKeyEngine::CheckValidBaseFromDescriptor(k); }, nxErrNotSupported);
  for (auto f : {ref, bcd, fmt}) {
    auto* ok = NewKey();
    ok->Add(f);
    EXPECT_NO_THROW(Engine(ok));
    // Engine construction accepts these three types, yet the static check under the empty engine
    // name answers false for each; both answers are pinned.
    EXPECT_FALSE(TnxCompositeKeyFieldEngine::CheckSupportsFieldType(u"", table.fields->Fields(f)->fdType));
  }
  EXPECT_TRUE(TnxCompositeKeyFieldEngine::CheckSupportsFieldType(u"", nxtGuid));
  // Engine names are matched without regard to case here too ("DATEONLY"); the date engines take
  // nxtDateTime but not nxtDate.
  EXPECT_TRUE(TnxCompositeKeyFieldEngine::CheckSupportsFieldType(u"DATEONLY", nxtDateTime));
  EXPECT_FALSE(TnxCompositeKeyFieldEngine::CheckSupportsFieldType(u"DateOnly", nxtDate));
  EXPECT_FALSE(TnxCompositeKeyFieldEngine::CheckSupportsFieldType(u"Nope", nxtInt32));
  // A date engine on another type fails its assertion.
  auto* wrong = NewKey();
  // Attaching a date engine to a RefNr field is not caught by a type check returning an nx error
  // code; building the engine raises platform::AssertionFailed instead.
  wrong->Add(ref)->SetKeyFieldEngine(u"DateOnlyWeek");
  try {
    Engine(wrong);
    ADD_FAILURE() << "no assertion";
  } catch (const platform::AssertionFailed& e) {
    // The assertion text must name nxsdKeyFieldEngineBase, the place where the check fires.
    EXPECT_NE(std::string(e.what()).find("nxsdKeyFieldEngineBase"), std::string::npos) << e.what();
  }
}

// Shows the two length limits: the descriptor's own and the engine's 16-bit key length.
TEST_F(KeyEngineTest, KeysAbove65535BytesAreRefused) {
  const auto s = AddField(u"S", nxtShortString, 10);
  auto* k = NewKey();
  // Each override stays within what one key field may take; the key repeats the field.
  // 65536 bytes pass the descriptor's own limit but not the 16-bit key length of the engine.
  k->Add(s)->SetOverrideLengthBytes(32768);
  auto* second = k->Add(s);
  second->SetOverrideLengthBytes(32767);
  // 32768 + 32767 = 65535 bytes of field data plus one flag byte gives 65536, one past what 16
  // bits hold.
  ASSERT_EQ(k->KeyLen(), 65536u);
  // Engine construction and the static check both refuse the key with nxErrKeyTooLarge.
  expectCode([&] { Engine(k); }, nxErrKeyTooLarge);
  expectCode([&] { TnxBaseKeyEngine::CheckValidBaseFromDescriptor(k); }, nxErrKeyTooLarge);
  // A longer key (70 001 bytes) is refused by the descriptor already.
  second->SetOverrideLengthBytes(35000);
  // 32768 + 35000 + 2232 = 70000 bytes plus the flag byte gives the 70 001 bytes that KeyLen
  // itself rejects.
  k->Add(s)->SetOverrideLengthBytes(2232);
  expectCode([&] { (void)k->KeyLen(); }, nxErrInvalidDesc);
}

// One value pair per type: a below b. Descending must answer the opposite.
TEST_F(KeyEngineTest, EveryTypeAscendingAndDescending) {
  // type and units define the field; a and b are the raw record bytes of a lower and a higher
  // value.
  struct Case {
    TnxFieldType type;
    std::int32_t units;
    std::vector<std::uint8_t> a, b;
  };
  // Copies any value's native bytes, so the cases hold each type in its in-memory form.
  auto bytesOf = [](auto v) {
    std::vector<std::uint8_t> out(sizeof v);
    std::memcpy(out.data(), &v, sizeof v);
    return out;
  };
  const platform::Extended e1 = platform::Extended::fromDouble(-1.5), e2 = platform::Extended::fromDouble(2.25);
  // Unsigned types use values that would be negative if read as signed: 60000, 4000000000 and
  // 0x80000000 must still sort above 1 or 5.
  const std::vector<Case> cases = {
      {nxtBoolean, 0, {0}, {7}},
      {nxtChar, 0, {'A'}, {'b'}},
      {nxtWideChar, 0, bytesOf(char16_t(0x41)), bytesOf(char16_t(0x3042))},
      {nxtByte, 0, {1}, {200}},
      {nxtWord16, 0, bytesOf(std::uint16_t(1)), bytesOf(std::uint16_t(60000))},
      {nxtWord32, 0, bytesOf(std::uint32_t(1)), bytesOf(std::uint32_t(4000000000u))},
      {nxtInt8, 0, bytesOf(std::int8_t(-5)), bytesOf(std::int8_t(3))},
      {nxtInt16, 0, bytesOf(std::int16_t(-5)), bytesOf(std::int16_t(3))},
      {nxtInt32, 0, bytesOf(-5), bytesOf(3)},
      {nxtInt64, 0, bytesOf(std::int64_t(-5)), bytesOf(std::int64_t(1) << 40)},
      {nxtAutoInc, 0, bytesOf(std::uint32_t(5)), bytesOf(std::uint32_t(0x80000000u))},
      {nxtSingle, 0, bytesOf(-1.5f), bytesOf(2.0f)},
      {nxtDouble, 0, bytesOf(-1.5), bytesOf(2.0)},
      {nxtExtended, 0, bytesOf(e1), bytesOf(e2)},
      {nxtCurrency, 0, bytesOf(std::int64_t(-10000)), bytesOf(std::int64_t(10000))},
      {nxtDate, 0, bytesOf(700000), bytesOf(700001)},
      {nxtTime, 0, bytesOf(1000), bytesOf(2000)},
      {nxtDateTime, 0, bytesOf(1.0e12), bytesOf(2.0e12)},
      {nxtByteArray, 4, {1, 2, 3, 4}, {1, 2, 3, 5}},
      {nxtShortString, 5, {2, 'a', 'b'}, {2, 'a', 'c'}},
      {nxtNullString, 5, {'a', 'b', 0}, {'a', 'c', 0}},
      {nxtWideString, 5, {'a', 0, 'b', 0, 0, 0}, {'a', 0, 'c', 0, 0, 0}},
      {nxtRecRev, 0, bytesOf(std::uint32_t(1)), bytesOf(std::uint32_t(2))},
      {nxtGuid, 0, std::vector<std::uint8_t>(16, 1), std::vector<std::uint8_t>(16, 2)},
      {nxtBCD, 0, bytesOf(std::int64_t(-1)), bytesOf(std::int64_t(1))},
      {nxtRefNr, 0, bytesOf(std::int64_t(-1)), bytesOf(std::int64_t(1))},
      // 10 digits, 2 decimals: -1.50 against 0.25
      {nxtFmtBCD, 10, {10, 0x82, 0, 0, 0, 0, 0x15, 0}, {10, 2, 0, 0, 0, 0, 0x02, 0x50}},
  };
  for (const Case& c : cases) {
    // Naming each field after the current field count keeps names unique while the loop adds
    // fields to one table.
    const auto f = AddField(u"F" + platform::fromUtf8(std::to_string(table.fields->FieldCount())), c.type, c.units,
                            c.type == nxtFmtBCD ? 2 : 0);
    auto* asc = NewKey();
    asc->Add(f);
    auto* desc = NewKey();
    desc->Add(f)->SetAscend(false);
    auto ea = Engine(asc), ed = Engine(desc);
    Record ra = NewRecord(), rb = NewRecord();
    SetRaw(ra, f, c.a.data(), c.a.size());
    SetRaw(rb, f, c.b.data(), c.b.size());
    // Both keys come from the ascending engine and are later compared by the descending one, which
    // works because both engines share one key layout.
    PnxKeyBuffer ka = ea->AllocKey(), kb = ea->AllocKey();
    ASSERT_EQ(ea->BuildKey(ra.data(), ka, 0, false), 0);
    ASSERT_EQ(ea->BuildKey(rb.data(), kb, 0, false), 0);
    const std::string name(nxFieldTypeNames[c.type].begin(), nxFieldTypeNames[c.type].end());
    EXPECT_EQ(ea->CompareKey(ka, kb), -1) << name;
    EXPECT_EQ(ea->CompareKey(kb, ka), 1) << name;
    EXPECT_EQ(ea->CompareKey(ka, ka), 0) << name;
    // The same bytes compared by the descending engine give the opposite sign, so direction is
    // applied when comparing, not when building.
    EXPECT_EQ(ed->CompareKey(ka, kb), 1) << name;
    EXPECT_EQ(ed->CompareKey(kb, ka), -1) << name;
    EXPECT_EQ(ed->CompareKey(kb, kb), 0) << name;
    // Record comparison must agree with key comparison for every type.
    EXPECT_EQ(ea->CompareRecord(ra.data(), rb.data()), -1) << name;
    // Key-to-record comparison honours the descending direction too: ka holds the lower value, so
    // against rb it answers 1.
    EXPECT_EQ(ed->CompareKeyToRecord(ka, rb.data(), 0), 1) << name;
    ea->FreeKey(ka);
    ea->FreeKey(kb);
  }
}

// Floating fields order NaN above every number, equal to itself, and treat -0.0 and +0.0 as equal,
// in all three float types.
TEST_F(KeyEngineTest, FloatsFollowATotalOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto d = AddField(u"D", nxtDouble);
  const auto s = AddField(u"S", nxtSingle);
  const auto x = AddField(u"X", nxtExtended);
  struct Case {
    double a, b;
    int expected;
  } cases[] = {{nan, 1e300, 1}, {-1e300, nan, -1}, {nan, nan, 0}, {-0.0, 0.0, 0}, {1.0, 2.0, -1}};
  for (const auto f : {d, s, x}) {
    for (bool ascend : {true, false}) {
      auto* k = NewKey();
      k->Add(f)->SetAscend(ascend);
      auto engine = Engine(k);
      for (const Case& c : cases) {
        Record ra = NewRecord(), rb = NewRecord();
        if (f == d) {
          Set(ra, f, c.a);
          Set(rb, f, c.b);
        } else if (f == s) {
          // 1e300 does not fit in a float, so the single-precision field gets ±1e30 instead, which
          // keeps the same order against NaN.
          Set(ra, f, static_cast<float>(c.a == 1e300 ? 1e30 : (c.a == -1e300 ? -1e30 : c.a)));
          Set(rb, f, static_cast<float>(c.b == 1e300 ? 1e30 : (c.b == -1e300 ? -1e30 : c.b)));
        } else {
          Set(ra, f, platform::Extended::fromDouble(c.a));
          Set(rb, f, platform::Extended::fromDouble(c.b));
        }
        // For {nan, 1e300, 1} descending, the expectation becomes -1: NaN then sorts first.
        EXPECT_EQ(engine->CompareRecord(ra.data(), rb.data()), ascend ? c.expected : -c.expected)
            << f << " " << c.a << " " << c.b << " " << ascend;
      }
    }
  }
}

// Case folding on text key fields works on raw character order, so without folding "abc" sorts
// above "ABC".
TEST_F(KeyEngineTest, CaseFoldingInByteOrder) {
  const auto n = AddField(u"N", nxtNullString, 10);
  const auto w = AddField(u"W", nxtWideString, 10);
  const auto s = AddField(u"S", nxtShortString, 10);
  const auto ch = AddField(u"C", nxtChar);
  struct Case {
    std::int32_t field;
    bool ignoreCase;
    std::u16string a, b;
    int expected;
  } cases[] = {
      {n, false, u"abc", u"ABC", 1},      {n, true, u"abc", u"ABC", 0},
      {s, false, u"abc", u"ABC", 1},      {s, true, u"abc", u"ABC", 0},
      {w, false, u"abc", u"ABC", 1},      {w, true, u"abc", u"ABC", 0},
      {w, true, u"\u00e9", u"\u00c9", 1},  // only a-z fold for wide strings
      {ch, false, u"a", u"A", 1},         {ch, true, u"a", u"A", 0},
  };
  for (const Case& c : cases) {
    auto* k = NewKey();
    // Passing a class info makes Add create the key field as that class, which the static_cast
    // relies on to reach SetIgnoreCase.
    auto* kf = static_cast<TnxTextKeyFieldDescriptor*>(k->Add(c.field, &TnxTextKeyFieldDescriptor::staticClassInfo()));
    kf->SetIgnoreCase(c.ignoreCase);
    auto engine = Engine(k);
    Record ra = NewRecord(), rb = NewRecord();
    if (c.field == w) {
      SetWide(ra, w, c.a);
      SetWide(rb, w, c.b);
    } else if (c.field == s) {
      SetShort(ra, s, platform::toUtf8(c.a));
      SetShort(rb, s, platform::toUtf8(c.b));
    } else if (c.field == ch) {
      Set(ra, ch, static_cast<char>(c.a[0]));
      Set(rb, ch, static_cast<char>(c.b[0]));
    } else {
      SetNull(ra, n, platform::toUtf8(c.a));
      SetNull(rb, n, platform::toUtf8(c.b));
    }
    EXPECT_EQ(engine->CompareRecord(ra.data(), rb.data()), c.expected) << platform::toUtf8(c.a) << c.ignoreCase;
  }
}

// Wide texts in unit order end at their terminator: a difference found at
// every place of the slot, a case-only difference folded where asked, and
// whatever follows the terminator ignored (records and keys alike).
TEST_F(KeyEngineTest, WideTextsInUnitOrderEndAtTheirTerminator) {
  // Compares wide values written straight into the record slot, checked against a simple model for
  // each position of the slot.
  const auto w = AddField(u"W", nxtWideString, 11);
  // fdLength is in bytes; halving it gives the slot size in UTF-16 units.
  const std::size_t slot = static_cast<std::size_t>(table.fields->Fields(w)->fdLength) / 2;
  const std::u16string base = u"abcdefghijk";
  // The raw slot: aText, its terminator, then aTail's units to the end.
  auto raw = [&](const std::u16string& aText, char16_t aTail) {
    std::u16string units = aText;
    if (units.size() < slot) units.push_back(0);
    while (units.size() < slot) units.push_back(aTail);
    return units;
  };
  // The reference model cuts each text at its first NUL, upper-cases a to z when folding, and
  // compares by code unit.
  auto model = [](std::u16string aA, std::u16string aB, bool aFold) {
    for (std::u16string* t : {&aA, &aB}) {
      // find returns npos when no terminator exists, so min keeps the whole text in that case.
      t->resize(std::min(t->find(u'\0'), t->size()));
      if (aFold)
        for (char16_t& c : *t) c = c >= u'a' && c <= u'z' ? char16_t(c - 32) : c;
    }
    const int c = aA.compare(aB);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  };
  struct Case {
    std::u16string a, b;
  };
  std::vector<Case> cases;
  // For each position five cases: a case-only difference, a later letter, equal prefixes with
  // different tails after the terminator, a prefix against the full text, and é against É.
  for (std::size_t at = 0; at < base.size(); ++at) {
    std::u16string upper = base, later = base;
    // base is all lower case, so subtracting 32 gives the upper-case letter at that place.
    upper[at] = char16_t(upper[at] - 32);
    later[at] = u'z';
    cases.push_back({raw(base, 0), raw(upper, 0)});
    cases.push_back({raw(later, 0), raw(base, 0)});
    // The tails 'q' and 'r' lie after the terminator, so the model and the engine must both answer
    // 0.
    cases.push_back({raw(base.substr(0, at), u'q'), raw(base.substr(0, at), u'r')});
    cases.push_back({raw(base.substr(0, at), u'q'), raw(base, 0)});
    // é and É differ even when folding, so the tails after them must not affect the result.
    cases.push_back({raw(base.substr(0, at) + u"\u00e9", u'q'), raw(base.substr(0, at) + u"\u00c9", u'r')});
  }
  for (const bool fold : {false, true}) {
    auto* k = NewKey();
    static_cast<TnxTextKeyFieldDescriptor*>(k->Add(w, &TnxTextKeyFieldDescriptor::staticClassInfo()))->SetIgnoreCase(fold);
    auto engine = Engine(k);
    // Two key buffers are allocated once per engine and rebuilt for every case.
    PnxKeyBuffer ka = engine->AllocKey();
    PnxKeyBuffer kb = engine->AllocKey();
    for (const Case& c : cases) {
      Record ra = NewRecord(), rb = NewRecord();
      SetRaw(ra, w, c.a.data(), slot * 2);
      SetRaw(rb, w, c.b.data(), slot * 2);
      const int expected = model(c.a, c.b, fold);
      const std::string name = platform::toUtf8(c.a) + " / " + platform::toUtf8(c.b) + (fold ? " folded" : "");
      EXPECT_EQ(engine->CompareRecord(ra.data(), rb.data()), expected) << name;
      // Swapping the records must flip the sign, so no case is decided by argument order.
      EXPECT_EQ(engine->CompareRecord(rb.data(), ra.data()), -expected) << name;
      ASSERT_EQ(engine->BuildKey(ra.data(), ka, 0, false), 0);
      ASSERT_EQ(engine->BuildKey(rb.data(), kb, 0, false), 0);
      EXPECT_EQ(engine->CompareKey(ka, kb, 0, 0), expected) << name;
      EXPECT_EQ(engine->CompareKeyToRecord(ka, rb.data(), 0, 0, 0), expected) << name;
    }
    engine->FreeKey(ka);
    engine->FreeKey(kb);
  }
}

// A key field shortened to three characters compares only those, and then cannot restore the whole
// record.
TEST_F(KeyEngineTest, ShortenedStringsAndKeyToRecord) {
  const auto id = AddField(u"Id", nxtInt32);
  const auto s = AddField(u"S", nxtShortString, 10);
  const auto n = AddField(u"N", nxtNullString, 10);
  const auto w = AddField(u"W", nxtWideString, 10);
  for (const auto f : {s, n, w}) {
    auto* k = NewKey();
    k->Add(id);
    // "abcd" and "abcx" share their first three characters, so every comparison below answers 0.
    k->Add(f)->SetOverrideLengthChars(3);
    auto engine = Engine(k);
    Record ra = NewRecord(), rb = NewRecord();
    Set<std::int32_t>(ra, id, 1);
    Set<std::int32_t>(rb, id, 1);
    if (f == s) {
      SetShort(ra, f, "abcd");
      SetShort(rb, f, "abcx");
    } else if (f == n) {
      SetNull(ra, f, "abcd");
      SetNull(rb, f, "abcx");
    } else {
      SetWide(ra, f, u"abcd");
      SetWide(rb, f, u"abcx");
    }
    EXPECT_EQ(engine->CompareRecord(ra.data(), rb.data()), 0) << f;
    PnxKeyBuffer ka = engine->AllocKey();
    ASSERT_EQ(engine->BuildKey(ra.data(), ka, 0, false), 0);
    EXPECT_EQ(engine->CompareKeyToRecord(ka, rb.data(), 0), 0);
    Record back = NewRecord();
    // KeyToRecord reports nxErrNotSupported once it reaches the shortened field.
    EXPECT_EQ(engine->KeyToRecord(ka, back.data()), nxErrNotSupported);
    // The field before the shortened one was written.
    EXPECT_FALSE(table.fields->IsRecordFieldNull(id, back.data()));
    // The shortened field is left null in the record rather than filled with its three-character
    // prefix.
    EXPECT_TRUE(table.fields->IsRecordFieldNull(f, back.data()));
    engine->FreeKey(ka);
  }
}

// Key fields are in a different order from the table's fields, so KeyToRecord must place each
// value by field, not by position.
TEST_F(KeyEngineTest, KeyToRecordRoundTrip) {
  const auto id = AddField(u"Id", nxtInt32);
  const auto name = AddField(u"Name", nxtWideString, 8);
  const auto code = AddField(u"Code", nxtShortString, 8);
  auto* k = NewKey();
  k->Add(name);
  k->Add(id);
  k->Add(code);
  auto engine = Engine(k);
  Record r = NewRecord();
  SetWide(r, name, u"key");
  SetShort(r, code, "xy");
  PnxKeyBuffer key = engine->AllocKey();
  ASSERT_EQ(engine->BuildKey(r.data(), key, 0, false), 0);
  Record back = NewRecord();
  // Filling with 0xAB means any key field KeyToRecord left unwritten would differ from r in the
  // comparison below.
  std::memset(back.data(), 0xAB, back.size());
  ASSERT_EQ(engine->KeyToRecord(key, back.data()), 0);
  EXPECT_EQ(engine->CompareRecord(r.data(), back.data()), 0);
  // Id was never set in r, and its null flag must come back as null, not as the 0xAB fill.
  EXPECT_TRUE(table.fields->IsRecordFieldNull(id, back.data()));
  // A null key pointer is answered with nxErrInvalidParam.
  EXPECT_EQ(engine->KeyToRecord(nullptr, back.data()), nxErrInvalidParam);
  engine->FreeKey(key);
}

// The NumbersOnly engine keeps only the digits of a text, for short, null-terminated and wide
// strings alike.
TEST_F(KeyEngineTest, NumbersOnly) {
  const auto s = AddField(u"S", nxtShortString, 20);
  const auto n = AddField(u"N", nxtNullString, 20);
  const auto w = AddField(u"W", nxtWideString, 20);
  const auto tiny = AddField(u"T", nxtNullString, 3);
  for (const auto f : {s, n, w, tiny}) {
    auto* k = NewKey();
    k->Add(f)->SetKeyFieldEngine(u"NumbersOnly");
    auto engine = Engine(k);
    Record r = NewRecord();
    if (f == s) SetShort(r, f, "A-12 b3");
    if (f == n) SetNull(r, f, "A-12 b3");
    if (f == w) SetWide(r, f, u"A-12 b3");
    if (f == tiny) SetNull(r, f, "9876");  // units 3: only the first digits fit
    PnxKeyBuffer key = engine->AllocKey();
    ASSERT_EQ(engine->BuildKey(r.data(), key, 0, false), 0);
    // "A-12 b3" keeps its digits 1, 2 and 3; the three-unit field holds only "987" of "9876".
    EXPECT_EQ(platform::toUtf8(engine->KeyAsVariant(key, 0).toString()), f == tiny ? "987" : "123") << f;
    Record back = NewRecord();
    // Dropped characters cannot be recovered, so KeyToRecord refuses these keys.
    EXPECT_EQ(engine->KeyToRecord(key, back.data()), nxErrNotSupported);
    engine->FreeKey(key);
  }
}

// The date engines cut a DateTime down to the day, the week, the month or the year.
TEST_F(KeyEngineTest, DateEngines) {
  const auto dt = AddField(u"When", nxtDateTime);
  auto stamp = [](int y, int m, int d, int hh) {
    // The stored value counts milliseconds: days since the date base shifted by kDateDelta, times
    // 86400000, plus 3600000 per hour.
    return (platform::encodeDate(y, m, d) + platform::kDateDelta) * 86400000.0 + hh * 3600000.0;
  };
  auto day = [](int y, int m, int d) { return (platform::encodeDate(y, m, d) + platform::kDateDelta) * 86400000.0; };
  struct Case {
    const char16_t* engine;
    double in, out;
  } cases[] = {
      {u"DateOnly", stamp(2024, 1, 3, 15), day(2024, 1, 3)},
      {u"DateOnlyWeek", stamp(1, 1, 7, 10), day(1, 1, 1)},
      {u"DateOnlyWeek", stamp(1, 1, 1, 0), day(1, 1, 1)},
      {u"DateOnlyWeek", stamp(2024, 1, 3, 12), day(2024, 1, 1)},
      {u"DateOnlyWeek", stamp(2024, 1, 8, 12), day(2024, 1, 8)},
      {u"DateOnlyMonth", stamp(2024, 2, 29, 23), day(2024, 2, 1)},
      {u"DateOnlyMonth", stamp(1, 1, 20, 1), day(1, 1, 1)},
      {u"DateOnlyYear", stamp(2024, 12, 31, 5), day(2024, 1, 1)},
      {u"DateOnlyYear", stamp(1, 6, 1, 5), day(1, 1, 1)},
  };
  for (const Case& c : cases) {
    auto* k = NewKey();
    k->Add(dt)->SetKeyFieldEngine(c.engine);
    auto engine = Engine(k);
    Record r = NewRecord();
    Set(r, dt, c.in);
    PnxKeyBuffer key = engine->AllocKey();
    ASSERT_EQ(engine->BuildKey(r.data(), key, 0, false), 0);
    double out = 0;
    // The value starts after the key's single flag byte and is read as the 8-byte double the key
    // holds.
    std::memcpy(&out, key + 1, 8);
    EXPECT_EQ(out, c.out) << platform::toUtf8(c.engine) << " " << c.in;
    engine->FreeKey(key);
  }
}

// Nine fields need more than one flag byte, which moves the field data back.
TEST_F(KeyEngineTest, NineFieldsClearedKey) {
  const auto f = AddField(u"I", nxtInt32);
  auto* k = NewKey();
  for (int i = 0; i < 9; ++i) k->Add(f);
  auto engine = Engine(k);
  PnxKeyBuffer key = engine->AllocKey();
  // Two flag bytes followed by 9 × 4 = 36 zero bytes.
  std::vector<std::uint8_t> expected(2 + 36, 0);
  // A freshly allocated key has every null flag set, so every field reads as null.
  expected[0] = expected[1] = 0xFF;
  EXPECT_EQ(std::vector<std::uint8_t>(key, key + engine->KeyLength()), expected);
  // Fields start after the two flag bytes.
  EXPECT_EQ(engine->GetFieldsOffset(), 2);
  // Field 8 starts at 2 + 8 × 4 = 34.
  EXPECT_EQ(engine->GetKeyFieldOffset(8), 2 + 32);
  engine->FreeKey(key);
}

// nbTop and nbBottom place nulls the same way in both directions; nbAsAscend follows the key's
// direction.
TEST_F(KeyEngineTest, NullOrderWhateverTheDirection) {
  const auto f = AddField(u"I", nxtInt32);
  struct Case {
    TnxNullBehaviour nb;
    bool ascend;
    int nullVsValue;
  } cases[] = {
      {nbTop, true, -1},    {nbTop, false, -1},      {nbBottom, true, 1},
      {nbBottom, false, 1}, {nbAsAscend, true, -1}, {nbAsAscend, false, 1},
  };
  for (const Case& c : cases) {
    auto* k = NewKey();
    auto* kf = k->Add(f);
    kf->SetAscend(c.ascend);
    kf->SetNullBehaviour(c.nb);
    auto engine = Engine(k);
    Record rn = NewRecord(), rv = NewRecord(), rn2 = NewRecord();
    // Compared as plain bytes, a zeroed null slot would sort above -1000, so the expected results
    // can only come from the null handling.
    Set<std::int32_t>(rv, f, -1000);
    PnxKeyBuffer kn = engine->AllocKey(), kv = engine->AllocKey();
    ASSERT_EQ(engine->BuildKey(rn.data(), kn, 0, false), 0);
    ASSERT_EQ(engine->BuildKey(rv.data(), kv, 0, false), 0);
    EXPECT_EQ(engine->CompareKey(kn, kv), c.nullVsValue);
    EXPECT_EQ(engine->CompareKey(kv, kn), -c.nullVsValue);
    EXPECT_EQ(engine->CompareKeyToRecord(kn, rv.data(), 0), c.nullVsValue);
    // The record order is swapped here, hence the negated expectation.
    EXPECT_EQ(engine->CompareRecord(rv.data(), rn.data()), -c.nullVsValue);
    // Two null records compare equal under every behaviour.
    EXPECT_EQ(engine->CompareRecord(rn.data(), rn2.data()), 0);
    engine->FreeKey(kn);
    engine->FreeKey(kv);
  }
}

// nbFilterNull rejects records whose field is null, and nbFilterNonNull rejects records whose
// field holds a value.
TEST_F(KeyEngineTest, FilterNullAndNonNull) {
  const auto a = AddField(u"A", nxtInt32);
  const auto b = AddField(u"B", nxtInt32);
  auto* k = NewKey();
  k->Add(a)->SetNullBehaviour(nbFilterNull);
  k->Add(b)->SetNullBehaviour(nbFilterNonNull);
  auto engine = Engine(k);
  Record r = NewRecord();
  PnxKeyBuffer key = engine->AllocKey();
  // Both fields are null, so A's filter rejects the record and BuildKey returns 1.
  EXPECT_EQ(engine->BuildKey(r.data(), key, 0, false), 1);
  // With the last argument true the filters are skipped, and the key is built with every null flag
  // set.
  EXPECT_EQ(engine->BuildKey(r.data(), key, 0, true), 0);
  EXPECT_EQ(key[0], 0xFF);
  Set<std::int32_t>(r, a, 5);
  EXPECT_EQ(engine->BuildKey(r.data(), key, 0, false), 0);
  // Setting A clears the lowest flag bit: 0xFF becomes 0xFE.
  EXPECT_EQ(key[0], 0xFE);
  Set<std::int32_t>(r, b, 5);
  // B now holds a value, which nbFilterNonNull rejects.
  EXPECT_EQ(engine->BuildKey(r.data(), key, 0, false), 1);
  engine->FreeKey(key);
}

namespace {
// Reads the first four bytes of the buffer it is given as an int32 and accepts even values; for
// negative odd values % 2 gives -1, so they are refused as well.
bool gRejectOddFirstByte(void*, const void* aBuffer) {
  std::int32_t v;
  std::memcpy(&v, aBuffer, 4);
  return v % 2 == 0;
}
}  // namespace

TEST_F(KeyEngineTest, TheKeyFilterKeepsRecordsOut) {
  const auto a = AddField(u"A", nxtInt32);
  auto* k = NewKey();
  k->Add(a);
  // The filter descriptor gets no context pointer; the callback ignores its first argument.
  k->SetFilter(platform::create<TnxCallbackFilterDescriptor>(nullptr, &gRejectOddFirstByte));
  auto engine = Engine(k);
  ASSERT_NE(engine->Filter(), nullptr);
  Record r = NewRecord();
  Set<std::int32_t>(r, a, 3);
  PnxKeyBuffer key = engine->AllocKey();
  // 3 is odd, so the filter refuses the record and BuildKey returns 1, as the null filters do.
  EXPECT_EQ(engine->BuildKey(r.data(), key, 0, false), 1);
  // Passing true skips the filter callback as well.
  EXPECT_EQ(engine->BuildKey(r.data(), key, 0, true), 0);
  Set<std::int32_t>(r, a, 4);
  EXPECT_EQ(engine->BuildKey(r.data(), key, 0, false), 0);
  engine->FreeKey(key);
}

// fieldCount limits how many key fields take part and partialLen cuts the last of them; both are
// run through all three comparison forms.
TEST_F(KeyEngineTest, FieldCountsAndPartialLengths) {
  const auto a = AddField(u"A", nxtInt32);
  const auto s = AddField(u"S", nxtWideString, 10);
  const auto t = AddField(u"T", nxtShortString, 10);
  auto* k = NewKey();
  k->Add(a);
  k->Add(s);
  k->Add(t);
  auto engine = Engine(k);
  Record r1 = NewRecord(), r2 = NewRecord();
  Set<std::int32_t>(r1, a, 1);
  Set<std::int32_t>(r2, a, 1);
  SetWide(r1, s, u"abcd");
  SetWide(r2, s, u"abxx");
  // T sorts the other way from S ("zz" above "aa"), so a result decided by T would show as 1.
  SetShort(r1, t, "zz");
  SetShort(r2, t, "aa");
  PnxKeyBuffer k1 = engine->AllocKey(), k2 = engine->AllocKey();
  ASSERT_EQ(engine->BuildKey(r1.data(), k1, 0, false), 0);
  ASSERT_EQ(engine->BuildKey(r2.data(), k2, 0, false), 0);
  struct Case {
    std::int32_t fieldCount, partialLen;
    int expected;
  } cases[] = {
      {0, 0, -1},           // whole key: 'abcd' < 'abxx'
      {1, 0, 0},            // only the first field
      {1, 2, 0},            // first field whole, first two characters of the second
      {1, 3, -1},           // three characters differ
      {0, 3, 0},            // only the first field's first... (an integer has no partial form)
      {5, 0, -1},           // more fields than the key has
      {3, 1, -1},           // partial applies to the last field; fields 0..1 whole decide
      {1, nxPartialLenOfFirst, -1},
  };
  // Every case must give the same answer from keys, from a key against a record and from two
  // records.
  for (const Case& c : cases) {
    EXPECT_EQ(engine->CompareKey(k1, k2, c.fieldCount, c.partialLen), c.expected)
        << c.fieldCount << "/" << c.partialLen;
    EXPECT_EQ(engine->CompareKeyToRecord(k1, r2.data(), 0, c.fieldCount, c.partialLen), c.expected)
        << c.fieldCount << "/" << c.partialLen;
    EXPECT_EQ(engine->CompareRecord(r1.data(), 0, r2.data(), 0, c.fieldCount, c.partialLen), c.expected)
        << c.fieldCount << "/" << c.partialLen;
  }
  engine->FreeKey(k1);
  engine->FreeKey(k2);
}

// nxPartialLenOfFirst cuts the comparison to the length of the first value, nxPartialLenOfSecond
// to that of the second, with and without a locale.
TEST_F(KeyEngineTest, PartialLengthOfTheFirstOrSecondValue) {
  const auto s = AddField(u"S", nxtShortString, 10);
  const auto n = AddField(u"N", nxtNullString, 10);
  const auto w = AddField(u"W", nxtWideString, 10);
  for (const auto f : {s, n, w}) {
    for (bool locale : {false, true}) {
      auto* k = NewKey();
      auto* kf = k->Add(f);
      // 1033 switches the field to locale collation; the results must not change.
      if (locale) kf->AddLocaleDescriptor()->SetLocale(1033);
      auto engine = Engine(k);
      Record ra = NewRecord(), rb = NewRecord();
      if (f == s) {
        SetShort(ra, f, "ab");
        SetShort(rb, f, "abcd");
      } else if (f == n) {
        SetNull(ra, f, "ab");
        SetNull(rb, f, "abcd");
      } else {
        SetWide(ra, f, u"ab");
        SetWide(rb, f, u"abcd");
      }
      PnxKeyBuffer ka = engine->AllocKey(), kb = engine->AllocKey();
      ASSERT_EQ(engine->BuildKey(ra.data(), ka, 0, false), 0);
      ASSERT_EQ(engine->BuildKey(rb.data(), kb, 0, false), 0);
      // Cut to the length of "ab", "abcd" matches.
      EXPECT_EQ(engine->CompareKey(ka, kb, 0, nxPartialLenOfFirst), 0) << f << locale;
      // Cut to the length of "abcd", "ab" is the shorter and sorts first.
      EXPECT_EQ(engine->CompareKey(ka, kb, 0, nxPartialLenOfSecond), -1) << f << locale;
      // With the arguments swapped, the second value is "ab", so the cut makes the two equal.
      EXPECT_EQ(engine->CompareKey(kb, ka, 0, nxPartialLenOfSecond), 0) << f << locale;
      EXPECT_EQ(engine->CompareKeyToRecord(ka, rb.data(), 0, 0, nxPartialLenOfFirst), 0) << f << locale;
      // Without a partial length the whole values count and "ab" sorts first.
      EXPECT_EQ(engine->CompareKey(ka, kb), -1) << f << locale;
      engine->FreeKey(ka);
      engine->FreeKey(kb);
    }
  }
}

// A key is rendered as text, as variants per field and as exception data.
TEST_F(KeyEngineTest, KeyAsStringVariantAndExceptionData) {
  const auto a = AddField(u"A", nxtInt32);
  const auto b = AddField(u"B", nxtInt32);
  const auto c = AddField(u"C", nxtNullString, 10);
  auto* k = NewKey();
  k->Add(a);
  k->Add(b);
  auto engine = Engine(k);
  Record r = NewRecord();
  Set<std::int32_t>(r, b, 7);
  PnxKeyBuffer key = engine->AllocKey();
  ASSERT_EQ(engine->BuildKey(r.data(), key, 0, false), 0);
  // Values are joined by ", ", and a null field is written as NULL.
  EXPECT_EQ(engine->KeyAsString(key), u"NULL, 7");
  EXPECT_TRUE(engine->KeyAsVariant(key, 0).isNull());
  EXPECT_EQ(engine->KeyAsVariant(key, 1).toInt32(), 7);
  // Index 2 lies past the key's two fields and throws nxErrInvalidDescNumber.
  expectCode([&] { engine->KeyAsVariant(key, 2); }, nxErrInvalidDescNumber);
  TnxIntfPtr<InxExceptionDataContainer> data =
      nxSupports<InxExceptionDataContainer>(platform::create<TnxExceptionDataContainer>(u"", nullptr, nullptr));
  engine->KeyAsExceptionData(key, data);
  // The exception data names the key's fields, so B must appear.
  EXPECT_NE(data->ToString().find(u"B"), nxString::npos);
  engine->FreeKey(key);

  auto* text = NewKey();
  text->Add(c);
  auto te = Engine(text);
  Record rt = NewRecord();
  SetNull(rt, c, "it's");
  PnxKeyBuffer tk = te->AllocKey();
  ASSERT_EQ(te->BuildKey(rt.data(), tk, 0, false), 0);
  // Key text comes back as a UTF-16 variant, which is rendered as it is;
  // only OLE and 8-bit string variants are quoted.
  EXPECT_EQ(te->KeyAsString(tk), u"it's");
  te->FreeKey(tk);
}

// GetFieldForFilter reads field values out of a key by index or by name.
TEST_F(KeyEngineTest, FieldsSourceOverKeys) {
  const auto a = AddField(u"A", nxtInt32);
  const auto s = AddField(u"S", nxtShortString, 10);
  auto* k = NewKey();
  k->Add(a);
  k->Add(s)->SetOverrideLengthChars(4);
  auto engine = Engine(k);
  Record r = NewRecord();
  SetShort(r, s, "abcdef");
  PnxKeyBuffer key = engine->AllocKey();
  ASSERT_EQ(engine->BuildKey(r.data(), key, 0, false), 0);
  std::uint16_t type = 0, size = 0, cp = 0;
  bool isNull = false;
  const void* value = nullptr;
  // Field 0 (A) was never set, so it is reported as null with no value pointer.
  ASSERT_TRUE(engine->GetFieldForFilter(0, nullptr, key, type, size, isNull, value, cp));
  EXPECT_TRUE(isNull);
  EXPECT_EQ(value, nullptr);
  // Index -1 makes the lookup go by name; lower-case "s" finds field S.
  ASSERT_TRUE(engine->GetFieldForFilter(-1, "s", key, type, size, isNull, value, cp));
  EXPECT_EQ(type, nxtShortString);
  EXPECT_FALSE(isNull);
  // The size is the shortened key length of 4, not the field's 10.
  EXPECT_EQ(size, 4);
  // The value points at the truncated text in the key: "abcdef" cut to "abcd".
  EXPECT_EQ(std::string(static_cast<const char*>(value), size), "abcd");
  // Index 2 lies past the key's two fields and gives false.
  EXPECT_FALSE(engine->GetFieldForFilter(2, nullptr, key, type, size, isNull, value, cp));
  // The field descriptor reports the override length of 4 units.
  EXPECT_EQ(engine->GetFieldDescriptor(1)->GetFieldUnits(), 4);
  EXPECT_EQ(engine->GetFieldCount(), 2);
  engine->FreeKey(key);
}

// The no-null key has no flag bytes: fields start at 0 and the length is just 4 + 2.
TEST_F(KeyEngineTest, NoNullKeys) {
  const auto a = AddField(u"A", nxtInt32);
  const auto b = AddField(u"B", nxtInt16);
  auto* k = NewKey<TnxNoNullCompKeyDescriptor>();
  k->Add(a);
  k->Add(b);
  auto engine = Engine(k);
  EXPECT_TRUE(engine->is<TnxNoNullCompKeyEngine>());
  EXPECT_EQ(engine->KeyLength(), 6);
  EXPECT_EQ(engine->GetFieldsOffset(), 0);
  Record r = NewRecord();
  Set<std::int32_t>(r, a, 0x01020304);
  PnxKeyBuffer key = engine->AllocKey();
  // B was never set, yet BuildKey succeeds; its null state is not recorded.
  ASSERT_EQ(engine->BuildKey(r.data(), key, 0, false), 0);  // nulls are ignored
  // 0x01020304 is stored little-endian; the two bytes of B stay zero.
  EXPECT_EQ(std::vector<std::uint8_t>(key, key + 6), (std::vector<std::uint8_t>{4, 3, 2, 1, 0, 0}));
  EXPECT_FALSE(engine->KeyContainsNulls(key));
  // 0x01020304 is 16909060 in decimal, and the null B is shown as 0.
  EXPECT_EQ(engine->KeyAsString(key), u"16909060, 0");
  engine->FreeKey(key);
}

// Kana and kanji under 1041 order as the runtime layer's collation.
TEST_F(KeyEngineTest, JapaneseLocale) {
  const auto w = AddField(u"W", nxtWideString, 10);
  // Hiragana, katakana, kanji, half-width katakana, Latin text and a small kana are compared
  // pairwise.
  const std::vector<std::u16string> words = {u"\u3042\u3044", u"\u30A2\u30A4", u"\u6F22\u5B57", u"\u304B\u306A",
                                             u"\uFF76\uFF85", u"\u65E5\u672C", u"abc", u"\u3041"};
  auto* k = NewKey();
  k->Add(w)->AddLocaleDescriptor()->SetLocale(1041);
  auto engine = Engine(k);
  for (const auto& x : words) {
    for (const auto& y : words) {
      Record rx = NewRecord(), ry = NewRecord();
      SetWide(rx, w, x);
      SetWide(ry, w, y);
      // Each pair, including each word against itself, must match platform::compareString for 1041
      // with no flags.
      EXPECT_EQ(engine->CompareRecord(rx.data(), ry.data()), platform::compareString(1041, 0, x, y));
    }
  }
  auto* folded = NewKey();
  TnxLocaleDescriptor* locale = folded->Add(w)->AddLocaleDescriptor();
  locale->SetLocale(1041);
  // Ignoring kana type and width makes half-width katakana, katakana and hiragana forms of the
  // same syllable equal.
  locale->SetIgnoreKanaType(true);
  locale->SetIgnoreWidth(true);
  auto fe = Engine(folded);
  const std::u16string same[] = {u"\uFF71", u"\u30A2", u"\u3042"};
  for (const auto& x : same) {
    for (const auto& y : same) {
      Record rx = NewRecord(), ry = NewRecord();
      SetWide(rx, w, x);
      SetWide(ry, w, y);
      EXPECT_EQ(fe->CompareRecord(rx.data(), ry.data()), 0);
    }
  }
}

// A zero-terminated value without its terminator is compared within its slot.
TEST_F(KeyEngineTest, UnterminatedValuesStayInsideTheirSlot) {
  // Both fields are four units long, and each slot is filled to the end without a terminator.
  const auto n = AddField(u"N", nxtNullString, 4);
  const auto w = AddField(u"W", nxtWideString, 4);
  for (const auto f : {n, w}) {
    auto* k = NewKey();
    k->Add(f)->AddLocaleDescriptor()->SetLocale(1033);
    auto engine = Engine(k);
    Record ra = NewRecord(), rb = NewRecord();
    const std::size_t len = static_cast<std::size_t>(table.fields->Fields(f)->fdLength);
    // For the wide field the 'x' bytes pair into units of 0x7878, still with no terminator.
    std::vector<std::uint8_t> fill(len, 'x');
    SetRaw(ra, f, fill.data(), len);
    SetRaw(rb, f, fill.data(), len);
    // The comparison must stop at the slot's end and find the two values equal.
    EXPECT_EQ(engine->CompareRecord(ra.data(), rb.data()), 0);
    PnxKeyBuffer ka = engine->AllocKey();
    ASSERT_EQ(engine->BuildKey(ra.data(), ka, 0, false), 0);
    // The key built from the full slot matches the record under the length of the second value.
    EXPECT_EQ(engine->CompareKeyToRecord(ka, rb.data(), 0, 0, nxPartialLenOfSecond), 0);
    engine->FreeKey(ka);
  }
}

TEST_F(KeyEngineTest, ConvertedShortStrings) {
  // Stored in 1252, compared in 932: the key holds the text in 932.
  const auto s = AddField(u"S", nxtShortString, 10);
  // The field stores text in codepage 1252 but takes Japanese locale 1041, whose text codepage is
  // 932.
  table.fields->Fields(s)->AddLocaleDescriptor()->SetOverrideStorageCodepage(1252);
  table.fields->Fields(s)->LocaleDescriptor()->SetLocale(1041);
  auto* k = NewKey();
  k->Add(s);
  auto engine = Engine(k);
  Record r = NewRecord();
  SetShort(r, s, "caf\xE9");
  PnxKeyBuffer key = engine->AllocKey();
  ASSERT_EQ(engine->BuildKey(r.data(), key, 0, false), 0);
  // The expected key text is the stored bytes decoded as 1252 and encoded again in 932.
  const std::string expected = platform::encodeText(platform::decodeText("caf\xE9", 1252), 932);
  // key[1] is the length byte of the short string, right after the key's flag byte.
  ASSERT_EQ(key[1], expected.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(key) + 2, expected.size()), expected);
  // The key holds converted text, so it cannot be copied back into a record.
  EXPECT_EQ(engine->KeyToRecord(key, NewRecord().data()), nxErrNotSupported);
  // The record is converted in the same way when compared, so it matches its own key.
  EXPECT_EQ(engine->CompareKeyToRecord(key, r.data(), 0), 0);
  engine->FreeKey(key);
}

// Wide keys without a locale: code-unit order when the dictionary says so,
// the collation of locale 0 otherwise, whatever its version.
TEST_F(KeyEngineTest, WideStringsWithoutALocaleFollowTheDictionary) {
  const auto w = AddField(u"W", nxtWideString, 4);
  struct Case {
    std::int32_t version;
    bool byteOrder;
    int expected;  // "a" against "B"
  };
  // Versions 3, 4 and 5 appear with both flag values; only byteOrderForWide decides the result.
  for (const Case c : {Case{4, true, 1}, Case{5, true, 1}, Case{3, false, -1}, Case{5, false, -1},
                       Case{4, false, -1}, Case{3, true, 1}}) {
    // The table settings are changed before each key and engine are made.
    table.version = c.version;
    table.byteOrderForWide = c.byteOrder;
    auto* k = NewKey();
    k->Add(w);
    auto engine = Engine(k);
    Record ra = NewRecord(), rb = NewRecord();
    SetWide(ra, w, u"a");
    SetWide(rb, w, u"B");
    // In code-unit order 'a' (0x61) sorts above 'B' (0x42); the locale 0 collation puts "a" first.
    EXPECT_EQ(engine->CompareRecord(ra.data(), rb.data()), c.expected) << c.version << " " << c.byteOrder;
  }
}

TEST_F(KeyEngineTest, DebugInfo) {
  const auto a = AddField(u"A", nxtInt32);
  auto* k = NewKey();
  k->Add(a);
  auto engine = Engine(k);
  TnxIntfPtr<InxExceptionDataContainer> data =
      nxSupports<InxExceptionDataContainer>(platform::create<TnxExceptionDataContainer>(u"", nullptr, nullptr));
  // The second argument is false here; the output must still carry the key length and the field
  // types.
  engine->AddDebugInfo(data, false);
  const nxString text = data->ToString();
  EXPECT_NE(text.find(u"KeyLength"), nxString::npos);
  // The field's type is written out by its enumerator name.
  EXPECT_NE(text.find(u"nxtInt32"), nxString::npos);
}

}  // namespace
