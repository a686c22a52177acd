// Record compression: the Smart format's sizes, round trips, records it
// cannot encode, damaged input, and the null and compressor engines.
#include <gtest/gtest.h>

#include <random>

#include "nxseRecordCompressionEngineCompressor.h"
#include "nxseRecordCompressionEngineSmart.h"
#include "nxseTableTestSupport.h"

namespace {

using namespace nxtest;

struct FieldDef {
  TnxFieldType type;
  std::int32_t units;
};

class RecordCompressionTest : public TableTest {
 protected:
  void TearDown() override {
    engine_.reset();
    dict_.reset();
    TableTest::TearDown();
  }

  // A table of aFields whose compression descriptor names aEngine; the
  // engine made from it.
  TnxBaseRecordCompressionEngine* make(const std::vector<FieldDef>& aFields, const nxString& aEngine = u"Smart",
                                       std::uint8_t aCompressType = 0) {
    engine_.reset();
    dict_.reset(platform::create<TnxServerDataDict>());
    for (std::size_t i = 0; i < aFields.size(); ++i)
      dict_->FieldsDescriptor()->AddField(u"F" + platform::fromUtf8(std::to_string(i)), u"", aFields[i].type,
                                          aFields[i].units, 0, false);
    auto* record = platform::objectAs<TnxHeapRecordDescriptor>(
        dict_->AddRecordDescriptor(&TnxHeapRecordDescriptor::staticClassInfo()));
    TnxBaseRecordCompressionDescriptor* compression = record->AddRecordCompressionDescriptor();
    compression->SetRecordCompressionEngine(aEngine);
    compression->SetCompressType(aCompressType);
    engine_.reset(TnxBaseRecordCompressionEngine::CreateEngine(compression, 47501));
    return engine_.get();
  }
  TnxFieldsDescriptor* fields() { return dict_->FieldsDescriptor(); }
  std::vector<std::uint8_t> emptyRecord() {
    std::vector<std::uint8_t> r(static_cast<std::size_t>(fields()->RecordLength()) + 4, 0xEE);
    fields()->InitRecord(r.data());
    return r;
  }
  // Sets field aField to the bytes aValue (the rest of the field zero).
  void put(std::vector<std::uint8_t>& aRecord, std::int32_t aField, const std::vector<std::uint8_t>& aValue) {
    TnxFieldDescriptor* f = fields()->Fields(aField);
    fields()->SetRecordFieldNull(aField, aRecord.data(), false);
    std::memset(aRecord.data() + f->fdOffset, 0, static_cast<std::size_t>(f->fdLength));
    std::memcpy(aRecord.data() + f->fdOffset, aValue.data(), aValue.size());
  }
  std::vector<std::uint8_t> compress(const std::vector<std::uint8_t>& aRecord, std::uint16_t& aSize) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(fields()->RecordLength()) + 4, 0);
    aSize = engine_->CompressRecord(aRecord.data(), out.data());
    out.resize(aSize);
    return out;
  }
  std::vector<std::uint8_t> decompress(const std::vector<std::uint8_t>& aData) {
    std::vector<std::uint8_t> r(static_cast<std::size_t>(fields()->RecordLength()), 0xEE);
    engine_->DecompressRecord(aData.data(), static_cast<std::uint16_t>(aData.size()), r.data());
    return r;
  }
  bool sameRecord(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    const auto n = static_cast<std::size_t>(fields()->RecordLength());
    return a.size() >= n && b.size() >= n && std::memcmp(a.data(), b.data(), n) == 0;
  }

  TnxOwned<TnxServerDataDict> dict_;
  TnxOwned<TnxBaseRecordCompressionEngine> engine_;
};

std::vector<std::uint8_t> bytes(std::string_view aText) { return {aText.begin(), aText.end()}; }
std::vector<std::uint8_t> wide(std::u16string_view aText) {
  std::vector<std::uint8_t> v;
  for (char16_t c : aText) {
    v.push_back(static_cast<std::uint8_t>(c));
    v.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return v;
}

// Each case builds its own table, stores at most one value, and checks the exact compressed size
// and then the round trip.
TEST_F(RecordCompressionTest, SmartSizes) {
  struct Case {
    const char* what;
    std::vector<FieldDef> fields;
    // Any other value is the index of the only field given a value; the rest stay null.
    std::int32_t field;  // -1: every field null
    std::vector<std::uint8_t> value;
    std::uint16_t expected;  // bitmap bytes included
  };
  // Nine fields need two bitmap bytes where three fields need one, so the second case costs 2
  // where the first costs 1.
  const std::vector<FieldDef> nine(9, FieldDef{nxtInt32, 0});
  // Traced sizes: a short string stores its length byte plus 3 characters (4); an empty null
  // string stores only its zero byte (1); two wide characters plus the zero character take 6; an
  // Int64 stores all 8 bytes even though only one is nonzero.
  const Case cases[] = {
      {"every field null", {{nxtInt32, 0}, {nxtShortString, 20}, {nxtDouble, 0}}, -1, {}, 1},
      {"every one of 9 fields null", nine, -1, {}, 2},
      {"9 fields, one value", nine, 8, {1, 2, 3, 4}, 2 + 4},
      {"short string of 21 holding 3 characters", {{nxtShortString, 20}}, 0, {3, 'a', 'b', 'c'}, 1 + 4},
      {"empty null string", {{nxtNullString, 30}}, 0, {0}, 1 + 1},
      {"wide string holding 2 characters", {{nxtWideString, 10}}, 0, wide(u"\u3042z"), 1 + 6},
      {"fixed-size type", {{nxtInt64, 0}}, 0, {9}, 1 + 8},
  };
  // make replaces the table and engine for every case, so cases do not share a layout.
  for (const Case& c : cases) {
    make(c.fields);
    std::vector<std::uint8_t> record = emptyRecord();
    if (c.field >= 0) put(record, c.field, c.value);
    std::uint16_t size = 0;
    const std::vector<std::uint8_t> stored = compress(record, size);
    EXPECT_EQ(size, c.expected) << c.what;
    // The decoded buffer starts at 0xEE, so any byte the decoder leaves unwritten makes this
    // comparison fail.
    EXPECT_TRUE(sameRecord(decompress(stored), record)) << c.what;
  }
}

TEST_F(RecordCompressionTest, SmartRoundTripsOfMixedRecords) {
  // Nine fields of mixed kinds, so the bitmap needs two bytes.
  make({{nxtBoolean, 0}, {nxtInt32, 0}, {nxtShortString, 40}, {nxtNullString, 25}, {nxtWideString, 12},
        {nxtDouble, 0}, {nxtByteArray, 7}, {nxtInt16, 0}, {nxtGuid, 0}});
  // A fixed seed makes a failing round reproducible by its number.
  std::mt19937 random(7);
  for (int round = 0; round < 500; ++round) {
    std::vector<std::uint8_t> record = emptyRecord();
    for (std::int32_t i = 0; i < fields()->FieldCount(); ++i) {
      // About one field in three is left null.
      if (random() % 3 == 0) continue;  // stays null
      TnxFieldDescriptor* f = fields()->Fields(i);
      std::vector<std::uint8_t> value;
      // For string fields n runs from 0 to fdUnits characters; fixed-size fields have zero units,
      // so n is always 0 and is not used for them.
      const std::uint32_t n = random() % static_cast<std::uint32_t>(f->fdUnits > 0 ? f->fdUnits + 1 : 1);
      switch (f->fdType) {
        case nxtShortString:
          value.push_back(static_cast<std::uint8_t>(n));
          for (std::uint32_t k = 0; k < n; ++k) value.push_back(static_cast<std::uint8_t>('a' + k % 26));
          break;
        case nxtNullString:
          for (std::uint32_t k = 0; k < n; ++k) value.push_back(static_cast<std::uint8_t>('A' + k % 26));
          value.push_back(0);
          break;
        case nxtWideString:
          for (std::uint32_t k = 0; k < n; ++k) {
            // Each wide character has low byte k+1 and high byte 0x30, so none of them is the zero
            // character.
            value.push_back(static_cast<std::uint8_t>(k + 1));
            value.push_back(0x30);
          }
          value.insert(value.end(), {0, 0});
          break;
        default:
          // Fixed-size fields and byte arrays get fdLength random bytes, all of which the encoder
          // must keep.
          for (std::int32_t k = 0; k < f->fdLength; ++k) value.push_back(static_cast<std::uint8_t>(random()));
      }
      put(record, i, value);
    }
    std::uint16_t size = 0;
    const std::vector<std::uint8_t> stored = compress(record, size);
    ASSERT_GT(size, 0);
    // A stored record is never larger than the raw record.
    ASSERT_LE(size, fields()->RecordLength());
    ASSERT_TRUE(sameRecord(decompress(stored), record)) << "round " << round;
  }
}

// Every field kind in layouts of one to three bitmap bytes, against an
// encoder written plainly from the format: the stored bytes are the same,
// and decoding them into a dirty buffer gives the record back, with the
// bytes behind each string's terminator zero.
TEST_F(RecordCompressionTest, SmartMatchesThePlainEncoderForEveryFieldKind) {
  // The layouts run from 1 to 18 fields, which gives one to three bitmap bytes.
  const std::vector<FieldDef> layouts[] = {
      {{nxtWideString, 1}},
      {{nxtWideString, 3}, {nxtWideString, 4}, {nxtWideString, 5}, {nxtInt32, 0}},
      {{nxtBoolean, 0}, {nxtInt16, 0}, {nxtInt32, 0}, {nxtInt64, 0}, {nxtDouble, 0}, {nxtByteArray, 3},
       {nxtGuid, 0}, {nxtShortString, 9}, {nxtNullString, 6}},
      {{nxtWideString, 20}, {nxtInt32, 0}, {nxtWideString, 30}, {nxtInt32, 0}, {nxtWideString, 20},
       {nxtWideString, 40}, {nxtWideString, 1}, {nxtWideString, 1}, {nxtDateTime, 0}, {nxtInt32, 0},
       {nxtInt32, 0}, {nxtDate, 0}, {nxtTime, 0}},
      {{nxtWideString, 8}, {nxtShortString, 1}, {nxtNullString, 1}, {nxtWideString, 2}, {nxtInt8, 0},
       {nxtWideString, 16}, {nxtByteArray, 13}, {nxtShortString, 30}, {nxtNullString, 17}, {nxtWideString, 7},
       {nxtSingle, 0}, {nxtWideString, 12}, {nxtWord16, 0}, {nxtExtended, 0}, {nxtNullString, 2}, {nxtWideString, 9},
       {nxtInt64, 0}, {nxtWideString, 4}},
      {{nxtWideString, 3}, {nxtInt32, 0}, {nxtInt8, 0}, {nxtInt32, 0}, {nxtInt16, 0}, {nxtInt32, 0}, {nxtInt32, 0},
       {nxtDouble, 0}, {nxtInt64, 0}, {nxtByteArray, 5}, {nxtWideString, 2}},
  };
  // A fixed seed makes a failing layout and round reproducible.
  std::mt19937 random(17);
  for (std::size_t l = 0; l < std::size(layouts); ++l) {
    make(layouts[l]);
    const std::int32_t count = fields()->FieldCount();
    for (int round = 0; round < 300; ++round) {
      std::vector<std::uint8_t> record = emptyRecord();
      std::vector<std::vector<std::uint8_t>> values(static_cast<std::size_t>(count));
      for (std::int32_t i = 0; i < count; ++i) {
        if (random() % 4 == 0) continue;  // stays null
        const TnxFieldDescriptor* f = fields()->Fields(i);
        std::vector<std::uint8_t>& v = values[static_cast<std::size_t>(i)];
        switch (f->fdType) {
          case nxtShortString: {
            // n is below fdLength, so the length byte plus n characters always fits in the field.
            const std::uint32_t n = random() % static_cast<std::uint32_t>(f->fdLength);
            v.push_back(static_cast<std::uint8_t>(n));
            // Characters run from 1 to 255; none is zero.
            for (std::uint32_t k = 0; k < n; ++k) v.push_back(static_cast<std::uint8_t>(1 + random() % 255));
            break;
          }
          case nxtNullString: {
            // n is below fdLength, which leaves room for the zero terminator.
            const std::uint32_t n = random() % static_cast<std::uint32_t>(f->fdLength);
            for (std::uint32_t k = 0; k < n; ++k) v.push_back(static_cast<std::uint8_t>(1 + random() % 255));
            v.push_back(0);
            break;
          }
          case nxtWideString: {
            // Characters with a zero byte in either half, never both.
            const std::uint32_t n = random() % static_cast<std::uint32_t>(f->fdLength / 2);
            for (std::uint32_t k = 0; k < n; ++k) {
              // pick 0 makes both bytes nonzero, 1 zeroes the low byte and 2 zeroes the high byte,
              // so no character reads as the terminator.
              const std::uint32_t pick = random() % 3;
              v.push_back(pick == 1 ? 0 : static_cast<std::uint8_t>(1 + random() % 255));
              v.push_back(pick == 2 ? 0 : static_cast<std::uint8_t>(1 + random() % 255));
            }
            v.insert(v.end(), {0, 0});
            break;
          }
          default:
            // Fixed-size values are written whole into v, matching what the plain encoder expects.
            for (std::int32_t k = 0; k < f->fdLength; ++k) v.push_back(static_cast<std::uint8_t>(random()));
        }
        put(record, i, v);
      }
      // The plain encoder: the bitmap bytes, then each value in field order.
      std::vector<std::uint8_t> plain(record.begin() + fields()->LogicalRecordLength(),
                                      record.begin() + fields()->LogicalRecordLength() + (count + 7) / 8);
      // Null fields leave their values entry empty and so add nothing. The bitmap is copied raw
      // from LogicalRecordLength, (count+7)/8 bytes long; 13 fields give 2 bytes.
      for (const std::vector<std::uint8_t>& v : values) plain.insert(plain.end(), v.begin(), v.end());
      std::uint16_t size = 0;
      // The engine's bytes must equal the plain encoding exactly, not just decode back.
      ASSERT_EQ(compress(record, size), plain) << "layout " << l << ", round " << round;
      // This decodes the plain encoding, not the engine's output, so the decoder is checked
      // against the format itself.
      ASSERT_TRUE(sameRecord(decompress(plain), record)) << "layout " << l << ", round " << round;
    }
  }
}

// Wide strings are searched for their zero character several characters
// at a time: characters with a zero byte in either half, every length up to
// the field's room and the zero character in every position of a word must
// still end the value exactly there.
TEST_F(RecordCompressionTest, SmartWideStringsEndAtTheirZeroCharacter) {
  const std::u16string_view kinds[] = {u"\u0100", u"A", u"\u3000", u"\uFFFF"};
  // The unit counts sit on both sides of 4, 8 and 16 characters, which tests each position of the
  // zero character within a word.
  for (const std::int32_t units : {1, 2, 3, 4, 5, 7, 8, 9, 12, 17, 24}) {
    make({{nxtInt32, 0}, {nxtWideString, units}, {nxtInt16, 0}});
    // n reaches units, and units characters plus the zero character still fit in the field.
    for (std::int32_t n = 0; n <= units; ++n) {
      for (const std::u16string_view kind : kinds) {
        std::u16string text;
        for (std::int32_t k = 0; k < n; ++k) text += kind;
        std::vector<std::uint8_t> record = emptyRecord();
        put(record, 0, {1, 2, 3, 4});
        put(record, 1, wide(text + u'\0'));
        put(record, 2, {7, 8});
        std::uint16_t size = 0;
        const std::vector<std::uint8_t> stored = compress(record, size);
        // 1 bitmap byte + 4 for the Int32 + 2*(n+1) for the wide string + 2 for the Int16; for
        // example units 5 with n 3 gives 1+4+8+2 = 15.
        ASSERT_EQ(size, 1 + 4 + 2 * (n + 1) + 2) << "units " << units << ", " << n << " characters";
        ASSERT_TRUE(sameRecord(decompress(stored), record)) << "units " << units << ", " << n << " characters";
      }
    }
    // A field filled with characters and no zero one has no encoding.
    std::vector<std::uint8_t> record = emptyRecord();
    put(record, 1, wide(std::u16string(static_cast<std::size_t>(units) + 1, u'\u0100')));
    // The preset 99 shows that CompressRecord itself returns 0 rather than leaving size unchanged.
    std::uint16_t size = 99;
    compress(record, size);
    EXPECT_EQ(size, 0) << "units " << units;
  }
}

// The engine reads the table's field layout once; a field appended to the
// table afterwards is encoded and decoded all the same.
TEST_F(RecordCompressionTest, SmartFollowsFieldsAddedAfterItWasMade) {
  // Before the extra field is added: 1 bitmap byte + 4 for the Int32 + 6 for "ab" with its zero
  // character = 11.
  make({{nxtInt32, 0}, {nxtWideString, 5}});
  std::vector<std::uint8_t> record = emptyRecord();
  put(record, 0, {1, 2, 3, 4});
  put(record, 1, wide(std::u16string_view(u"ab\0", 3)));
  std::uint16_t size = 0;
  EXPECT_EQ(compress(record, size).size(), 1u + 4 + 6);
  // The Int64 field is added after the engine was made from the table.
  fields()->AddField(u"Added", u"", nxtInt64, 0, 0, false);
  // The record is rebuilt because RecordLength grew with the new field.
  record = emptyRecord();
  put(record, 0, {1, 2, 3, 4});
  put(record, 1, wide(std::u16string_view(u"ab\0", 3)));
  put(record, 2, {9, 9, 9, 9, 9, 9, 9, 9});
  const std::vector<std::uint8_t> stored = compress(record, size);
  // Three fields still fit in one bitmap byte, so the new field adds only its 8 bytes.
  EXPECT_EQ(size, 1 + 4 + 6 + 8);
  EXPECT_TRUE(sameRecord(decompress(stored), record));
}

TEST_F(RecordCompressionTest, SmartStoresRawWhatItCannotEncode) {
  struct Case {
    const char* what;
    FieldDef field;
    std::vector<std::uint8_t> value;
  };
  // Each value fills or overruns its field with no valid end: six bytes without a zero, three wide
  // characters without a zero character, or a length byte of 200 for three units.
  const Case cases[] = {
      {"null string without its zero byte", {nxtNullString, 5}, bytes("abcdef")},
      {"wide string without its zero character", {nxtWideString, 2}, wide(u"abc")},
      {"short string longer than its field", {nxtShortString, 3}, {200, 'a', 'b', 'c'}},
  };
  for (const Case& c : cases) {
    make({{nxtInt32, 0}, c.field});
    std::vector<std::uint8_t> record = emptyRecord();
    // Field 0 gets a valid value, so the refusal comes only from the bad field.
    put(record, 0, {1, 0, 0, 0});
    put(record, 1, c.value);
    std::uint16_t size = 99;
    // A returned size of 0 means the engine could not encode the record.
    compress(record, size);
    EXPECT_EQ(size, 0) << c.what;
  }
}

TEST_F(RecordCompressionTest, SmartRefusesDamagedInput) {
  make({{nxtInt32, 0}, {nxtShortString, 10}, {nxtNullString, 8}, {nxtWideString, 4}});
  std::vector<std::uint8_t> record = emptyRecord();
  put(record, 0, {1, 2, 3, 4});
  put(record, 1, {3, 'a', 'b', 'c'});
  put(record, 2, bytes(std::string_view("xyz\0", 4)));
  put(record, 3, wide(std::u16string_view(u"pq\0", 3)));
  std::uint16_t size = 0;
  const std::vector<std::uint8_t> stored = compress(record, size);
  // 1 bitmap byte + 4 for the Int32 + 4 for the short string (length + "abc") + 4 for "xyz" and
  // its zero + 6 for "pq" and its zero character = 19.
  ASSERT_EQ(size, 1 + 4 + 4 + 4 + 6);
  // Every cut of the input, and one byte too many.
  for (std::size_t cut = 0; cut < stored.size(); ++cut)
    expectFails(8962, [&] { decompress({stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(cut)}); });
  std::vector<std::uint8_t> longer = stored;
  longer.push_back(0);
  // A single trailing byte beyond the encoding is refused as well.
  expectFails(8962, [&] { decompress(longer); });
  struct Case {
    const char* what;
    std::size_t at;
    std::uint8_t value;
  };
  // Offset 5 is the short string's length byte, and 11 exceeds its 10 units; offset 12 is the null
  // string's terminator, so replacing it makes the string run on; offset 0 is the bitmap byte.
  const Case cases[] = {
      {"short string length beyond its field", 5, 11},
      {"null string without zero inside its field", 12, 'q'},
      {"bitmap disagrees with the values", 0, 0xF1},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> damaged = stored;
    damaged[c.at] = c.value;
    // Room behind the damage, so only the field bounds can stop the read.
    damaged.resize(damaged.size() + 40, 'z');
    expectFails(8962, [&] { decompress(damaged); }, c.what);
  }
  // Random damage either decodes or fails with 8962; never reads or
  // writes outside the buffers (the sanitizer build watches).
  std::mt19937 random(11);
  for (int round = 0; round < 2000; ++round) {
    std::vector<std::uint8_t> damaged = stored;
    // One random byte is overwritten, and the buffer is then cut or padded with 'w' to a random
    // length from 0 to size+7.
    damaged[random() % damaged.size()] = static_cast<std::uint8_t>(random());
    damaged.resize(random() % (damaged.size() + 8), 'w');
    try {
      decompress(damaged);
    } catch (const EnxBaseException& e) {
      // Any exception other than an EnxBaseException, or any other error code, fails the test.
      ASSERT_EQ(e.ErrorCode(), 8962);
    }
  }
}

TEST_F(RecordCompressionTest, NullEngineStoresRawAndCannotDecompress) {
  // A null compression descriptor must produce the null engine.
  engine_.reset(TnxBaseRecordCompressionEngine::CreateEngine(nullptr, 47501));
  ASSERT_NE(platform::objectAs<TnxNullRecordCompressionEngine>(engine_.get()), nullptr);
  EXPECT_EQ(engine_->bseID, 0);
  std::uint8_t record[16] = {1, 2, 3}, out[20] = {};
  // A return of 0 means the record is stored uncompressed.
  EXPECT_EQ(engine_->CompressRecord(record, out), 0);
  expectFailsWith(12289, "DecompressRecord is not supported by TnxNullRecordCompressionEngine",
                  [&] { engine_->DecompressRecord(out, 3, record); });
  // The lowercase engine name must still yield the null engine.
  make({{nxtInt32, 0}}, u"null");  // names compare without case
  EXPECT_NE(platform::objectAs<TnxNullRecordCompressionEngine>(engine_.get()), nullptr);
}

TEST_F(RecordCompressionTest, CompressorAndUnknownEnginesCannotBeMade) {
  // CompressType 1, 0 and 255 all fail, and each message must quote the type that was given.
  for (std::uint8_t type : {std::uint8_t{1}, std::uint8_t{0}, std::uint8_t{255}}) {
    try {
      make({{nxtInt32, 0}}, u"Compressor", type);
      ADD_FAILURE() << "no exception for CompressType " << int{type};
    } catch (const EnxCompressorRecordCompressionEngineException& e) {
      EXPECT_NE(platform::toUtf8(e.Message()).find("Unknown CompressType \"" + std::to_string(type) + "\""),
                std::string::npos)
          << platform::toUtf8(e.Message());
    }
  }
  // An unrecognised engine name fails with 15503, and the message quotes the name.
  expectFailsWith(15503, "Unknown RecordCompression engine: \"Zip\"", [&] { make({{nxtInt32, 0}}, u"Zip"); });
}

}  // namespace
