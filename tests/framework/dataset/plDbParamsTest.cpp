// Parameters: accessors and values per type, native data, lists.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "plDbParams.h"

using namespace platform;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the value's bytes in the host's memory order, so each expected native buffer has the same
// layout that GetData writes on the machine running the test.
template <class T>
Bytes leParam(T aValue) {
  Bytes b(sizeof(T));
  std::memcpy(b.data(), &aValue, sizeof(T));
  return b;
}

// Sizes the buffer from GetDataSize before GetData fills it, so a parameter with no data yields an
// empty vector.
Bytes dataOf(const TParam& p) {
  Bytes b(static_cast<std::size_t>(p.GetDataSize()));
  p.GetData(b.data());
  return b;
}

// One row per setter: set applies it, type and data are the expected DataType and native bytes,
// and check reads the value back through another accessor.
struct ParamCase {
  const char* what;
  std::function<void(TParam&)> set;
  TFieldType type;
  Bytes data;
  std::function<void(const TParam&)> check;
};

TEST(Params, AccessorsSetTypeValueAndNativeData) {
  const ParamCase cases[] = {
      {"string", [](TParam& p) { p.SetAsString(u"アa"); }, ftString, Bytes{0x83, 0x41, 'a', 0},
       [](const TParam& p) { EXPECT_EQ(p.AsString(), u"アa"); }},
      {"wide string", [](TParam& p) { p.SetAsWideString(u"ab"); }, ftWideString, Bytes{'a', 0, 'b', 0, 0, 0},
       [](const TParam& p) { EXPECT_EQ(p.Value().toString(), u"ab"); }},
      {"integer", [](TParam& p) { p.SetAsInteger(-7); }, ftInteger, leParam<std::int32_t>(-7),
       [](const TParam& p) { EXPECT_EQ(p.AsString(), u"-7"); }},
      {"smallint", [](TParam& p) { p.SetAsSmallInt(300); }, ftSmallint, leParam<std::int16_t>(300),
       [](const TParam& p) { EXPECT_EQ(p.AsInteger(), 300); }},
      {"word", [](TParam& p) { p.SetAsWord(65535); }, ftWord, Bytes{0xFF, 0xFF},
       [](const TParam& p) { EXPECT_EQ(p.AsLargeInt(), 65535); }},
      {"largeint", [](TParam& p) { p.SetAsLargeInt(1LL << 40); }, ftLargeint, leParam<std::int64_t>(1LL << 40),
       [](const TParam& p) { EXPECT_THROW(p.AsInteger(), RangeError); }},
      {"float", [](TParam& p) { p.SetAsFloat(0.5); }, ftFloat, leParam<double>(0.5),
       [](const TParam& p) { EXPECT_EQ(p.AsCurrency(), Currency::fromRaw(5000)); }},
      {"currency", [](TParam& p) { p.SetAsCurrency(Currency::fromRaw(25000)); }, ftCurrency, leParam<double>(2.5),
       [](const TParam& p) { EXPECT_EQ(p.AsFloat(), 2.5); }},
      {"boolean", [](TParam& p) { p.SetAsBoolean(true); }, ftBoolean, Bytes{0xFF, 0xFF},
       [](const TParam& p) { EXPECT_TRUE(p.AsBoolean()); }},
      {"date", [](TParam& p) { p.SetAsDate(encodeDate(2025, 4, 20)); }, ftDate, leParam<std::int32_t>(739361),
       [](const TParam& p) { EXPECT_EQ(p.AsDate(), encodeDate(2025, 4, 20)); }},
      {"time", [](TParam& p) { p.SetAsTime(encodeTime(0, 0, 1, 5)); }, ftTime, leParam<std::int32_t>(1005),
       [](const TParam&) {}},
      {"date-time", [](TParam& p) { p.SetAsDateTime(encodeDateTime(2025, 4, 20, 0, 0, 1, 0)); }, ftDateTime,
       leParam<double>(739361.0 * 86400000 + 1000), [](const TParam&) {}},
      {"fmt bcd", [](TParam& p) { p.SetAsFMTBCD(strToBcd(u"1.25")); }, ftFMTBcd, leParam<FmtBcd>(strToBcd(u"1.25")),
       [](const TParam& p) { EXPECT_EQ(bcdToStr(p.AsFMTBCD()), u"1.25"); }},
      {"blob", [](TParam& p) { p.SetAsBlob({1, 2, 3}); }, ftBlob, Bytes{1, 2, 3},
       [](const TParam& p) { EXPECT_EQ(p.AsBytes(), (Bytes{1, 2, 3})); }},
      {"memo", [](TParam& p) { p.SetAsMemo(u"ab"); }, ftMemo, Bytes{'a', 'b'}, [](const TParam&) {}},
      {"value chooses the type", [](TParam& p) { p.SetValue(Variant(static_cast<long long>(5))); }, ftLargeint,
       leParam<std::int64_t>(5), [](const TParam&) {}},
  };
  for (const ParamCase& c : cases) {
    SCOPED_TRACE(c.what);
    TParams params;
    // Created as ftUnknown so the setter alone picks the type; a parameter given a type keeps it
    // (see the ftBCD test below).
    TParam& p = params.CreateParam(ftUnknown, u"P", ptInput);
    EXPECT_TRUE(p.IsNull());
    EXPECT_FALSE(p.Bound());
    EXPECT_EQ(p.GetDataSize(), 0);
    c.set(p);
    EXPECT_TRUE(p.Bound());
    EXPECT_FALSE(p.IsNull());
    EXPECT_EQ(p.DataType(), c.type);
    // Currency raw values are scaled by 10000, so raw 25000 is 2.5 and is stored here as a double,
    // while 0.5 set as a float reads back as raw 5000.
    EXPECT_EQ(dataOf(p), c.data);
    c.check(p);
    // The native data reads back into the same value.
    TParam& q = params.CreateParam(c.type, u"Q", ptInput);
    // q already has c.type, so SetData must interpret the raw bytes by that type; a round trip
    // giving identical bytes shows read and write agree for every type.
    const Bytes data = dataOf(p);
    q.SetData(data.data(), static_cast<int>(data.size()));
    EXPECT_EQ(dataOf(q), data);
    // Clear makes the parameter null again, the same state it had before its setter ran.
    p.Clear();
    EXPECT_TRUE(p.IsNull());
  }
}

TEST(Params, ListsByName) {
  TParams a;
  a.CreateParam(ftInteger, u"id", ptInput).SetAsInteger(1);
  a.CreateParam(ftString, u"name", ptInput).SetAsString(u"x");
  // Lookup ignores case: "id" is found as "ID".
  EXPECT_EQ(a.ParamByName(u"ID").AsInteger(), 1);
  try {
    a.ParamByName(u"missing");
    FAIL();
  } catch (const EDatabaseError& e) {
    // The message is compared word for word, so any change to its text fails this test.
    EXPECT_EQ(e.Message(), u"パラメータ 'missing' が見つかりません");
  }
  // FindParam reports a missing name with nullptr, where ParamByName throws.
  EXPECT_EQ(a.FindParam(u"missing"), nullptr);

  TParams b;
  b.CreateParam(ftUnknown, u"NAME", ptInput);
  b.CreateParam(ftUnknown, u"other", ptOutput);
  // AssignValues matches by name without case ("name" fills "NAME"), leaves unmatched targets null
  // and adds no parameters.
  b.AssignValues(a);
  EXPECT_EQ(b.ParamByName(u"name").AsString(), u"x");
  EXPECT_TRUE(b.ParamByName(u"other").IsNull());
  EXPECT_EQ(b.Count(), 2);

  TParams c;
  c.Assign(a);
  EXPECT_TRUE(c.IsEqual(a));
  c.Items(0).SetAsInteger(2);
  EXPECT_FALSE(c.IsEqual(a));
  EXPECT_EQ(a.Items(0).AsInteger(), 1);  // copies are independent
  // Index 2 is past the last of two items and raises EDatabaseError.
  EXPECT_THROW(c.Items(2), EDatabaseError);
}

TEST(Params, SizePrecisionScaleAndTypeChange) {
  TParams params;
  TParam& p = params.CreateParam(ftBCD, u"amount", ptInputOutput);
  p.SetPrecision(18);
  p.SetNumericScale(2);
  p.SetSize(10);
  // Raw 12345 is 1.2345, more places than the scale of 2 allows, yet the value keeps all four, as
  // the text read below shows.
  p.SetValue(Variant(Currency::fromRaw(12345)));
  EXPECT_EQ(p.DataType(), ftBCD);  // a typed parameter keeps its type
  EXPECT_EQ(p.ParamType(), ptInputOutput);
  TParams copy;
  copy.Assign(params);
  // Assign carries precision, scale and size along with values and types.
  EXPECT_EQ(copy.Items(0).Precision(), 18);
  EXPECT_EQ(copy.Items(0).NumericScale(), 2);
  EXPECT_EQ(copy.Items(0).Size(), 10);
  // Switching to ftString converts the stored value to text.
  p.SetDataType(ftString);
  EXPECT_EQ(p.AsString(), u"1.2345");
}

}  // namespace
