// Field proxies over records of the real server engine: the types they read
// as, NULL, fixed-length padding and trailing blanks, conversion errors, the
// read-only check, BLOBs (with a cursor that fails its BLOB writes), group
// keys, and the native comparers over real field proxies.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "nxsdKeyEngineBase.h"
#include "nxsqlBaseContext.h"
#include "nxsqlCondExp.h"
#include "nxsqlProxiesTestSupport.h"

namespace {

using nxtest::addIndex;
using nxtest::proxyDictionary;
using platform::Variant;

// Fixture for field-proxy tests: the base setup runs first, then the SQL base and
// condition-expression units are initialized; teardown runs the base teardown and then finalizes
// the two units in the reverse of their initialization order.
class FieldProxyTest : public nxtest::ProxyTest {
 protected:
  void SetUp() override {
    ProxyTest::SetUp();
    nxsqlBaseInitialize();
    nxsqlCondExpInitialize();
  }
  void TearDown() override {
    ProxyTest::TearDown();
    nxsqlCondExpFinalize();
    nxsqlBaseFinalize();
  }
  // Builds a table from the field list, opens a proxy over it and calls Insert, so each test can
  // write fields into a fresh record without positioning or posting first.
  TnxSqlTableProxy* Table(const nxString& aName, const std::vector<nxtest::ProxyTestField>& aFields) {
    Build(aName, proxyDictionary(aFields));
    TnxSqlTableProxy* table = Open(aName);
    table->Insert();
    return table;
  }
  // Reads a field as text; aPad requests fixed-length padding, and a non-null context can switch
  // that padding off through its PadValues.
  static nxString Text(TnxSqlFieldProxy* aField, bool aPad = false, TnxSqlContext* aContext = nullptr) {
    return aField->GetValue(aContext, aPad).toString();
  }
};

TEST_F(FieldProxyTest, SpecialIntegerFieldsReadAsTheirStorage) {
  // Each of these three field kinds is stored as a plain integer, but the test expects it to
  // report a different type when read.
  TnxSqlTableProxy* t = Table(u"special", {{u"ai", nxtAutoInc}, {u"rev", nxtRecRev}, {u"ref", nxtRefNr}});
  struct Case {
    std::int32_t field;
    TnxFieldType real, read;
    long long stored;
  };
  // Above 2^31 an unsigned 32-bit value stays positive.
  const Case cases[] = {{0, nxtAutoInc, nxtWord32, 4294967280LL},
                        {1, nxtRecRev, nxtWord32, 3000000000LL},
                        {2, nxtRefNr, nxtInt64, 1LL << 40}};
  // For each case the real type must differ from the read type, and a value beyond 2^31 must read
  // back unchanged: 4294967280 as a Word32 must not turn negative, and 2^40 as an Int64 must not
  // lose its high bits.
  for (const Case& c : cases) {
    TnxSqlFieldProxy* f = t->FieldNC(c.field);
    EXPECT_EQ(f->GetRealType(), c.real);
    EXPECT_EQ(f->GetType(), c.read);
    // The two flags are truncate and trim, as the later tests show; truncate is off here, so a
    // value that does not fit would throw.
    ASSERT_TRUE(f->SetValue(Variant(c.stored), false, true));
    EXPECT_EQ(f->GetValue().toInt64(), c.stored) << c.field;
  }
  // The RefNr field reads as Int64, so its Variant must carry the 64-bit type and not a narrower
  // one.
  EXPECT_EQ(t->FieldNC(2)->GetValue().type(), platform::varInt64);
}

TEST_F(FieldProxyTest, NullReadsAsNullAndEmptyWritesNull) {
  TnxSqlTableProxy* t = Table(u"n", {{u"i", nxtInt32}, {u"s", nxtWideString, 10}});
  // Field 0 is an integer and field 1 a wide string, so both NULL paths are checked with the same
  // steps.
  for (std::int32_t i = 0; i < 2; ++i) {
    TnxSqlFieldProxy* f = t->FieldNC(i);
    // A fresh inserted record must read as an explicit NULL Variant, never as an unassigned one.
    EXPECT_TRUE(f->GetValue().isNull()) << "never Empty";
    EXPECT_TRUE(f->SetValue(i == 0 ? Variant(5) : Variant(u"x"), false, true));
    EXPECT_FALSE(f->IsNull());
    // Both an unassigned Variant and an explicit NULL must clear the field, and SetValue then
    // returns false.
    for (const Variant& nothing : {Variant(), Variant::null()}) {
      EXPECT_FALSE(f->SetValue(nothing, false, true));
      EXPECT_TRUE(f->IsNull());
      // Refills the field so the next empty value again starts from a non-null field; for the
      // string field, 7 is stored as text.
      f->SetValue(Variant(7), false, true);
    }
  }
}

TEST_F(FieldProxyTest, FixedLengthTextIsPaddedOnlyWhenAsked) {
  // A CHARACTER(10): the decimals mark a fixed length and become its length.
  TnxSqlTableProxy* t = Table(u"pad", {{u"c", nxtNullString, 10, 1}, {u"v", nxtNullString, 10}});
  TnxSqlFieldProxy* fixed = t->FieldNC(0);
  TnxSqlFieldProxy* varying = t->FieldNC(1);
  // The length of 10 shows up through GetDecimals, which is where the fixed length of this column
  // is reported.
  EXPECT_EQ(fixed->GetDecimals(), 10);
  fixed->SetValue(Variant(u"ab"), false, true);
  varying->SetValue(Variant(u"ab"), false, true);
  // A fresh context leaves padding on, as the next checks show before PadValues is cleared.
  TnxOwned<TnxSqlContext> context(platform::create<TnxSqlContext>(nullptr, 0.0, nullptr));
  EXPECT_EQ(Text(fixed), u"ab");
  // Padding fills "ab" with eight blanks up to the fixed length of 10.
  EXPECT_EQ(Text(fixed, true), u"ab        ");
  EXPECT_EQ(Text(fixed, true, context.get()), u"ab        ");
  context->PadValues = false;
  EXPECT_EQ(Text(fixed, true, context.get()), u"ab") << "the context turned padding off";
  EXPECT_EQ(Text(varying, true), u"ab") << "only fixed lengths pad";
}

// A fixed-length column of a table never keeps trailing blanks; a varying one
// loses them only where they do not fit.
TEST_F(FieldProxyTest, TrailingBlanksGoWhenTrimmedOrWhenTheyDoNotFit) {
  // Three columns of length 5: c is fixed-length, v a varying narrow string and w a varying wide
  // string.
  TnxSqlTableProxy* t =
      Table(u"blanks", {{u"c", nxtNullString, 5, 1}, {u"v", nxtNullString, 5}, {u"w", nxtWideString, 5}});
  struct Case {
    std::int32_t field;
    const char16_t* value;
    bool trim;
    const char16_t* stored;
  };
  // In these cases the trim flag changes nothing: c drops its blanks whether trim is set or not,
  // and v keeps "ab   " either way. A value that is too long is cut only in its blanks, as in
  // "abcd   " becoming "abcd " and "xyzw    " becoming "xyzw ", so no error is raised.
  const Case cases[] = {
      {0, u"ab   ", true, u"ab"},    {0, u"ab ", false, u"ab"},       {1, u"ab   ", false, u"ab   "},
      {1, u"ab   ", true, u"ab   "}, {1, u"abcd   ", false, u"abcd "}, {2, u"xy  ", false, u"xy  "},
      {2, u"xyzw    ", false, u"xyzw "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.value));
    // The value is written through the proxy and read back at once, with no post in between.
    t->FieldNC(c.field)->SetValue(Variant(c.value), false, c.trim);
    EXPECT_EQ(Text(t->FieldNC(c.field)), c.stored);
  }
}

TEST_F(FieldProxyTest, ConversionErrorsNameTheField) {
  TnxSqlTableProxy* t = Table(u"conv", {{u"Narrow", nxtNullString, 3}, {u"Small", nxtByte}});
  struct Case {
    std::int32_t field;
    Variant value;
    const char16_t* text;
  };
  // "abcdef" is wider than the three-character column, 300 is rejected by the Byte field as out of
  // range, and "nine" cannot convert to a number. Its empty expected text matches any message, so
  // only the field name is checked for that case.
  const Case cases[] = {{0, Variant(u"abcdef"), u"Source string data is too wide"},
                        {1, Variant(300), u"out of range"},
                        {1, Variant(u"nine"), u""}};
  for (const Case& c : cases) {
    try {
      t->FieldNC(c.field)->SetValue(c.value, false, true);
      // Reached only if SetValue did not throw.
      ADD_FAILURE() << c.field;
    } catch (const EnxInternalSQLException& e) {
      // Every conversion error must end its message with the field's name in this bracketed form.
      const nxString expected = u" [Field: " + t->FieldNC(c.field)->Name() + u"]";
      EXPECT_NE(e.Message().find(expected), nxString::npos) << platform::toUtf8(e.Message());
      EXPECT_NE(e.Message().find(c.text), nxString::npos) << platform::toUtf8(e.Message());
    }
  }
  // With truncate set, the too-wide value is cut to the column width of 3 instead of raising an
  // error.
  EXPECT_TRUE(t->FieldNC(0)->SetValue(Variant(u"abcdef"), true, true)) << "Truncate cuts instead";
  EXPECT_EQ(Text(t->FieldNC(0)), u"abc");
}

TEST_F(FieldProxyTest, AReadOnlyTableRefusesWritesOutsideRangesAndSwappedBuffers) {
  TnxServerDataDict* dict = proxyDictionary({{u"k", nxtInt32}});
  // The ByK index on k is needed for SetIndex and SetRange1 later in the test.
  addIndex(dict, u"ByK", idAll, {0});
  Build(u"ro", dict);
  TnxSqlTableProxy* writer = Open(u"ro");
  // Three rows are written through a separate read-write proxy; Post returns 0 on success.
  for (std::int32_t k : {1, 2, 3}) {
    writer->Insert();
    writer->FieldNC(0)->SetValue(Variant(k), false, true);
    ASSERT_EQ(writer->Post(), 0);
  }
  // A second proxy on the same table, opened read-only; the refused write below is checked against
  // this one.
  TnxSqlTableProxy* t = Open(u"ro", omReadOnly);
  ASSERT_TRUE(t->IsReadOnly());
  // Writing into the read-only proxy's own record must throw with a message naming the column as
  // table.column.
  try {
    t->FieldNC(0)->SetValue(Variant(9), false, true);
    ADD_FAILURE();
  } catch (const EnxInternalSQLException& e) {
    EXPECT_NE(e.Message().find(u"The value of column ro.k cannot be modified in this context"), nxString::npos)
        << platform::toUtf8(e.Message());
  }
  // The refused write left the field as it was before, NULL.
  EXPECT_TRUE(t->FieldNC(0)->IsNull()) << "nothing changed";
  t->SetIndex(u"ByK");
  // A range on key 2 leaves exactly one of the three rows visible, so Next must fail after First.
  t->SetRange1(Variant(2));
  ASSERT_TRUE(t->First());
  EXPECT_EQ(t->FieldNC(0)->GetValue().toInt32(), 2);
  EXPECT_FALSE(t->Next());
  // A zeroed buffer four bytes longer than a record; once it is swapped in, the same write that
  // was refused before succeeds.
  std::vector<std::uint8_t> other(std::size_t(t->RecordLen()) + 4, 0);
  std::uint8_t* own = t->SwapRecordBuffer(other.data());
  EXPECT_TRUE(t->FieldNC(0)->SetValue(Variant(9), false, true));
  // The proxy's own buffer is swapped back before the vector that was lent to it is freed.
  t->SwapRecordBuffer(own);
}

TEST_F(FieldProxyTest, HashBufferSizesByType) {
  TnxSqlTableProxy* t = Table(u"hash", {{u"g", nxtGuid},
                                        {u"s", nxtNullString, 10},
                                        {u"w", nxtWideString, 10},
                                        {u"i", nxtInt32},
                                        {u"m", nxtBlobMemo}});
  // Expected sizes: a GUID always 320, an Int32 four times its physical size, and every other type
  // in this table eight times its physical size.
  for (std::int32_t i = 0; i < t->FieldCount(); ++i) {
    TnxSqlFieldProxy* f = t->FieldNC(i);
    const std::int32_t expected = f->GetType() == nxtGuid ? 320
                                  : (f->GetType() == nxtInt32) ? f->GetPhysicalSize() * 4
                                                               : f->GetPhysicalSize() * 8;
    EXPECT_EQ(f->GetHashBufferSize(), expected) << i;
  }
}

// ------------------------------------------------------------------- BLOBs

// A table cursor whose BLOB primitives fail with kCode while armed.
class FailingBlobCursor : public TnxServerTableCursor {
 public:
  // The nonzero result every armed primitive returns, which the tests then look for in the
  // exception's error code.
  static constexpr TnxResult kCode = 9731;
  // opNone disarms the cursor; each other value makes the matching primitive fail.
  enum Op { opWrite, opLength, opRead, opTruncate, opDelete, opNone };
  using TnxServerTableCursor::TnxServerTableCursor;
  // Counts every write call, including the ones that fail, so the tests can see how many writes
  // were attempted.
  TnxResult sbcBlobWrite(const TnxRecID& aRecID, std::int32_t aFieldNo, TnxBlobNr aBlobNr, std::uint32_t aOffset,
                         std::uint32_t aLen, const void* aBlob) override {
    ++writes;
    if (failing == opWrite) return kCode;
    return TnxServerTableCursor::sbcBlobWrite(aRecID, aFieldNo, aBlobNr, aOffset, aLen, aBlob);
  }
  // While disarmed, this and the other overrides pass the call through to the real cursor
  // unchanged.
  TnxResult sbcBlobGetLength(const TnxRecID& aRecID, std::int32_t aFieldNo, TnxBlobNr aBlobNr, std::uint32_t& aLength,
                             bool aReadOrg, PnxNewBlobNr aNewBlobNr) override {
    if (failing == opLength) return kCode;
    return TnxServerTableCursor::sbcBlobGetLength(aRecID, aFieldNo, aBlobNr, aLength, aReadOrg, aNewBlobNr);
  }
  TnxResult sbcBlobRead(const TnxRecID& aRecID, std::int32_t aFieldNo, TnxBlobNr aBlobNr, std::uint32_t aOffset,
                        std::uint32_t aLen, TStream& aStream, bool aReadOrg, PnxNewBlobNr aNewBlobNr) override {
    if (failing == opRead) return kCode;
    return TnxServerTableCursor::sbcBlobRead(aRecID, aFieldNo, aBlobNr, aOffset, aLen, aStream, aReadOrg,
                                             aNewBlobNr);
  }
  TnxResult sbcBlobTruncate(const TnxRecID& aRecID, std::int32_t aFieldNo, TnxBlobNr aBlobNr,
                            std::uint32_t aBlobLength) override {
    if (failing == opTruncate) return kCode;
    return TnxServerTableCursor::sbcBlobTruncate(aRecID, aFieldNo, aBlobNr, aBlobLength);
  }
  // Counts every delete call, including the ones that fail, so a test can check that a new BLOB
  // was removed again.
  TnxResult sbcBlobDelete(const TnxRecID& aRecID, std::int32_t aFieldNo, TnxBlobNr aBlobNr) override {
    ++deletes;
    if (failing == opDelete) return kCode;
    return TnxServerTableCursor::sbcBlobDelete(aRecID, aFieldNo, aBlobNr);
  }
  // These members are public: tests arm the cursor and read the counters directly between calls.
  Op failing = opNone;
  int writes = 0;
  int deletes = 0;
};

// Each test in this group works on table b, which has an id and one BLOB field of each kind:
// binary, memo and wide memo.
class FieldProxyBlobTest : public FieldProxyTest {
 protected:
  void SetUp() override {
    FieldProxyTest::SetUp();
    Build(u"b", proxyDictionary({{u"id", nxtInt32}, {u"bin", nxtBlob}, {u"memo", nxtBlobMemo},
                                 {u"wide", nxtBlobWideMemo}}));
  }
  // The length of the field's BLOB as the cursor reports it.
  std::uint32_t BlobLength(TnxSqlTableProxy* aTable, std::int32_t aField) {
    // Asks the cursor directly, with an empty record ID and the field's BLOB number, and expects a
    // zero result.
    std::uint32_t length = 0;
    EXPECT_EQ(aTable->Cursor()->sbcBlobGetLength(TnxRecID{}, aField, aTable->FieldNC(aField)->GetBLOBNo(), length,
                                                 false, nullptr),
              0);
    return length;
  }
  // A cursor double on "b", freed with the proxy made over it.
  FailingBlobCursor* FailingCursor() {
    // The plain cursor is opened only to obtain its table; the double is created over the same
    // database and table in read-write shared mode, and then the plain cursor is freed.
    TnxServerTableCursor* plain = OpenCursor(u"b");
    auto* cursor = platform::create<FailingBlobCursor>(db_, plain->Table(), 0u, omReadWrite, smShared, nxString(),
                                                       -1, false, false);
    TnxAbstractServerObject::Free(plain);
    return cursor;
  }
  static Variant Bytes(std::initializer_list<std::uint8_t> aBytes) {
    // Wraps the listed bytes as a byte-array Variant; an empty list yields an empty byte array,
    // not NULL.
    return Variant::byteArray(std::span<const std::uint8_t>(aBytes.begin(), aBytes.size()));
  }
};

TEST_F(FieldProxyBlobTest, WriteRewriteShorterAndEmpty) {
  TnxSqlTableProxy* t = Open(u"b");
  t->Insert();
  TnxSqlFieldProxy* bin = t->FieldNC(1);
  // A BLOB number of 0 means no BLOB has been created yet.
  EXPECT_EQ(bin->GetBLOBNo(), 0);
  ASSERT_TRUE(bin->SetValue(Bytes({1, 2, 3, 4, 5}), false, true));
  const std::int64_t number = bin->GetBLOBNo();
  EXPECT_NE(number, 0);
  Variant back = bin->GetValue();
  ASSERT_TRUE(back.isByteArray());
  EXPECT_EQ(std::vector<std::uint8_t>(back.bytes().begin(), back.bytes().end()),
            (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
  // A shorter value leaves no old bytes behind it.
  ASSERT_TRUE(bin->SetValue(Bytes({9, 8}), false, true));
  // Rewriting reuses the BLOB number instead of allocating a new BLOB.
  EXPECT_EQ(bin->GetBLOBNo(), number) << "the same BLOB, rewritten";
  // A length of 2 shows the tail of the old five-byte value was truncated away.
  EXPECT_EQ(BlobLength(t, 1), 2u);
  back = bin->GetValue();
  EXPECT_EQ(std::vector<std::uint8_t>(back.bytes().begin(), back.bytes().end()), (std::vector<std::uint8_t>{9, 8}));
  // An empty value deletes the BLOB and leaves the field NULL.
  EXPECT_TRUE(bin->SetValue(Bytes({}), false, true));
  EXPECT_TRUE(bin->IsNull());
  EXPECT_EQ(bin->GetBLOBNo(), 0);
  std::uint32_t length = 0;
  // Once the BLOB is deleted, asking for the old number's length returns a nonzero result.
  EXPECT_NE(t->Cursor()->sbcBlobGetLength(TnxRecID{}, 1, number, length, false, nullptr), 0) << "deleted";
  EXPECT_TRUE(bin->SetValue(Variant(u""), false, true));
  EXPECT_TRUE(bin->IsNull()) << "an empty value into a NULL BLOB keeps it NULL";
  // SetBLOBNo(0) is NULL.
  bin->SetBLOBNo(0);
  EXPECT_TRUE(bin->IsNull());
}

TEST_F(FieldProxyBlobTest, TextBlobsRoundTripAndSurviveAPost) {
  TnxSqlTableProxy* t = Open(u"b");
  t->Insert();
  t->FieldNC(0)->SetValue(Variant(1), false, true);
  const nxString memo = u"plain text", wide = u"\u540d\u524d and more";
  ASSERT_TRUE(t->FieldNC(2)->SetValue(Variant(memo), false, true));
  ASSERT_TRUE(t->FieldNC(3)->SetValue(Variant(wide), false, true));
  // A memo stores one byte per character, so "plain text" gives 10 bytes; the wide memo stores two
  // bytes per UTF-16 unit, so its 11 units give 22 bytes.
  EXPECT_EQ(BlobLength(t, 2), memo.size());
  EXPECT_EQ(BlobLength(t, 3), wide.size() * 2);
  // The integer 42 is stored in the binary BLOB as the text bytes "42".
  ASSERT_TRUE(t->FieldNC(1)->SetValue(Variant(42), false, true)) << "any other value is stored as text";
  ASSERT_EQ(t->Post(), 0);
  // Clears the buffer so the values that follow can only come from the posted row.
  t->NullRecord();
  ASSERT_TRUE(t->First());
  EXPECT_EQ(t->FieldNC(2)->GetValue().toString(), memo);
  EXPECT_EQ(t->FieldNC(3)->GetValue().toString(), wide);
  const Variant bin = t->FieldNC(1)->GetValue();
  EXPECT_EQ(std::string(bin.bytes().begin(), bin.bytes().end()), "42");
  EXPECT_FALSE(t->FieldNC(2)->IsBlobRef());
}

TEST_F(FieldProxyBlobTest, AFailedWriteIntoANewBlobDeletesItAndLeavesTheFieldNull) {
  FailingBlobCursor* cursor = FailingCursor();
  TnxSqlTableProxy* t = Proxy(cursor, u"b");
  t->Insert();
  TnxSqlFieldProxy* bin = t->FieldNC(1);
  // Armed only after Insert, so that only the BLOB write itself fails.
  cursor->failing = FailingBlobCursor::opWrite;
  try {
    bin->SetValue(Bytes({1, 2, 3}), false, true);
    ADD_FAILURE() << "the failed write was reported as success";
  } catch (const EnxSqlFieldProxyException& e) {
    EXPECT_EQ(e.ErrorCode(), FailingBlobCursor::kCode);
  }
  // The value was attempted in a single write; after it failed, the BLOB just created was deleted
  // exactly once.
  EXPECT_EQ(cursor->writes, 1);
  EXPECT_EQ(cursor->deletes, 1) << "the new BLOB goes again";
  EXPECT_TRUE(bin->IsNull());
  EXPECT_EQ(bin->GetBLOBNo(), 0);
}

// Every BLOB call of a read or a write is checked; the field keeps its BLOB.
TEST_F(FieldProxyBlobTest, FailingBlobCallsRaiseWithTheServersCode) {
  FailingBlobCursor* cursor = FailingCursor();
  TnxSqlTableProxy* t = Proxy(cursor, u"b");
  t->Insert();
  TnxSqlFieldProxy* bin = t->FieldNC(1);
  ASSERT_TRUE(bin->SetValue(Bytes({1, 2, 3, 4}), false, true));
  const std::int64_t number = bin->GetBLOBNo();
  struct Case {
    const char* what;
    FailingBlobCursor::Op op;
    std::function<void()> call;
  };
  // A read asks for the length and then reads the bytes. A rewrite asks for the length first; one
  // byte after four needs a truncate, and five bytes need a write. Both an empty value and NULL
  // try to delete the BLOB.
  const Case cases[] = {
      {"length on read", FailingBlobCursor::opLength, [&] { bin->GetValue(); }},
      {"read", FailingBlobCursor::opRead, [&] { bin->GetValue(); }},
      {"length on rewrite", FailingBlobCursor::opLength, [&] { bin->SetValue(Bytes({5}), false, true); }},
      {"truncate on a shorter rewrite", FailingBlobCursor::opTruncate, [&] { bin->SetValue(Bytes({5}), false, true); }},
      {"write on a rewrite", FailingBlobCursor::opWrite, [&] { bin->SetValue(Bytes({5, 6, 7, 8, 9}), false, true); }},
      {"delete for an empty value", FailingBlobCursor::opDelete, [&] { bin->SetValue(Bytes({}), false, true); }},
      {"delete for NULL", FailingBlobCursor::opDelete, [&] { bin->SetValue(Variant::null(), false, true); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cursor->failing = c.op;
    try {
      c.call();
      ADD_FAILURE() << "reported as success";
    } catch (const EnxSqlFieldProxyException& e) {
      EXPECT_EQ(e.ErrorCode(), FailingBlobCursor::kCode);
    }
    // Disarmed before the checks, so the next case and the final read reach the real cursor.
    cursor->failing = FailingBlobCursor::opNone;
    // After each failure the field still points at the original BLOB.
    EXPECT_EQ(bin->GetBLOBNo(), number);
  }
  const Variant back = bin->GetValue();
  EXPECT_EQ(std::vector<std::uint8_t>(back.bytes().begin(), back.bytes().end()),
            (std::vector<std::uint8_t>{1, 2, 3, 4}))
      << "no failed call changed the bytes";
}

// --------------------------------------------------------------- group keys

TEST_F(FieldProxyTest, GroupColumnsReadFromTheWalkedKey) {
  TnxServerDataDict* dict = proxyDictionary({{u"g", nxtInt32}, {u"h", nxtInt32}, {u"x", nxtInt32}});
  // A composite key on g and h; x is left out, so it cannot be read from the key.
  TnxIndexDescriptor* index = addIndex(dict, u"ByGH", idAll, {0, 1});
  Build(u"grp", dict);
  TnxSqlTableProxy* t = Open(u"grp");
  t->Insert();
  t->FieldNC(0)->SetValue(Variant(12), false, true);
  t->FieldNC(2)->SetValue(Variant(99), false, true);
  (void)index;
  // The test takes the key descriptor at position 1 of the table's indices to be ByGH.
  TnxCompKeyDescriptor* key = platform::objectAs<TnxCompKeyDescriptor>(
      t->Cursor()->GetTableDescriptor()->IndicesDescriptor()->Indices(1)->KeyDescriptor());
  TnxOwned<TnxBaseKeyEngine> engine(TnxBaseKeyEngine::CreateFor(key));
  // The key buffer gets 16 spare bytes beyond the key length.
  std::vector<std::uint8_t> keyBuffer(key->KeyLen() + 16, 0);
  // The key is built from the current record, where g is 12, h is NULL and x is 99.
  ASSERT_EQ(engine->BuildKey(t->RecordBuffer(), keyBuffer.data(), 0, true), 0);
  t->NullRecord();  // the values now come from the key alone
  TnxSqlIndexWalkData walk{key, engine.get()};
  TnxOwned<TnxSqlContext> context(platform::create<TnxSqlContext>(nullptr, 0.0, nullptr));
  // The walk data and the built key are placed in the context, so group columns are read from the
  // key and not from the record.
  context->fIteratorData = &walk;
  context->fIteratorValues = keyBuffer.data();
  EXPECT_EQ(t->FieldNC(0)->GetValue(context.get()).toInt32(), 12);
  // h was never set, so the key holds NULL for it.
  EXPECT_TRUE(t->FieldNC(1)->GetValue(context.get()).isNull());
  try {
    // x is not part of the key, so reading it during the walk must throw.
    t->FieldNC(2)->GetValue(context.get());
    ADD_FAILURE();
  } catch (const EnxInternalSQLException& e) {
    EXPECT_NE(e.Message().find(u"Referenced field \"x\" must be in the grouping list."), nxString::npos);
  }
}

// ------------------------------------------------------- native comparers

struct ComparedColumn {
  TnxFieldType type;
  std::int32_t units;
  const char* comparer;
};
const ComparedColumn kComparedColumns[] = {
    {nxtBoolean, 0, "TnxSqlBooleanComparer"},          {nxtChar, 0, "TnxSqlCharComparer"},
    {nxtWideChar, 0, "TnxSqlWideCharComparer"},        {nxtByte, 0, "TnxSqlByteComparer"},
    {nxtWord16, 0, "TnxSqlWord16Comparer"},            {nxtWord32, 0, "TnxSqlWord32Comparer"},
    {nxtInt8, 0, "TnxSqlInt8Comparer"},                {nxtInt16, 0, "TnxSqlInt16Comparer"},
    {nxtInt32, 0, "TnxSqlInt32Comparer"},              {nxtInt64, 0, "TnxSqlInt64Comparer"},
    {nxtShortString, 10, "TnxSqlShortStringComparer"}, {nxtNullString, 10, "TnxSqlNullStringComparer"},
    {nxtWideString, 10, "TnxSqlWideStringComparer"},
    {nxtDouble, 0, nullptr},                           {nxtBCD, 10, nullptr},
};

// Produces a random value of the given type from small pools, so equal values turn up often.
Variant comparedValue(TnxFieldType aType, std::mt19937& aRng) {
  static const char16_t* const kTexts[] = {u"", u"a", u"A", u"ab", u"a ", u"abc", u"z"};
  const std::int64_t small[] = {0, 1, 2, 127, 5, 64};
  const std::int64_t n = small[aRng() % 6];
  switch (aType) {
    case nxtBoolean: return Variant(bool(aRng() % 2));
    case nxtChar:
    // One of "a", "b" or "c", so two draws match about a third of the time.
    case nxtWideChar: return Variant(nxString(1, char16_t(u'a' + aRng() % 3)));
    // A quarter of the drawn integer, e.g. 127 gives 31.75.
    case nxtDouble: return Variant(double(n) / 4);
    case nxtShortString:
    case nxtNullString:
    // The texts include "a" against "A" and "a" against "a ", so case and trailing blanks meet the
    // comparers.
    case nxtWideString: return Variant(kTexts[aRng() % std::size(kTexts)]);
    // Every remaining type, integer types and BCD, gets the drawn integer as a 64-bit value; all
    // of the pool fits even the smallest types.
    default: return Variant(static_cast<long long>(n));
  }
}

TEST_F(FieldProxyTest, NativeComparersOverFieldProxiesAnswerAsTheValuesDo) {
  std::vector<nxtest::ProxyTestField> fields;
  std::vector<nxString> names;
  for (std::size_t i = 0; i < std::size(kComparedColumns); ++i)
    for (const char16_t* side : {u"a", u"b"}) names.push_back(side + platform::fromUtf8(std::to_string(i)));
  for (std::size_t i = 0; i < names.size(); ++i)
    fields.push_back({names[i].c_str(), kComparedColumns[i / 2].type, kComparedColumns[i / 2].units});
  Build(u"cmp", proxyDictionary(fields));
  TnxSqlTableProxy* t = Open(u"cmp");
  // A fixed seed makes the rows, and any failure, the same on every run.
  std::mt19937 rng(2026);
  t->BeginBatchPostMode();
  for (int n = 0; n < 200; ++n) {
    t->Insert();
    for (std::int32_t i = 0; i < std::int32_t(std::size(kComparedColumns)); ++i) {
      const TnxFieldType type = kComparedColumns[i].type;
      const Variant a = comparedValue(type, rng);
      // One time in three, b copies a, so equal pairs are common.
      const Variant b = rng() % 3 == 0 ? a : comparedValue(type, rng);
      // One time in ten a field is left unset and stays NULL, which gives the comparers unknown
      // results to check.
      if (rng() % 10) t->FieldNC(2 * i)->SetValue(a, false, true);
      if (rng() % 10) t->FieldNC(2 * i + 1)->SetValue(b, false, true);
    }
    ASSERT_EQ(t->Post(), 0);
  }
  t->EndBatchPostMode(false);
  std::vector<std::unique_ptr<TnxSqlNativeComparer>> comparers;
  for (std::int32_t i = 0; i < std::int32_t(std::size(kComparedColumns)); ++i) {
    // The comparer is built once per pair, before iteration starts.
    comparers.push_back(nxSqlNativeComparerFor(t->FieldNC(2 * i), t->FieldNC(2 * i + 1)));
    if (kComparedColumns[i].comparer) {
      ASSERT_TRUE(comparers.back()) << kComparedColumns[i].comparer;
      EXPECT_STREQ(comparers.back()->ClassName(), kComparedColumns[i].comparer);
    } else {
      EXPECT_FALSE(comparers.back()) << int(kComparedColumns[i].type);
    }
  }
  int equal = 0, unequal = 0, unknown = 0, rows = 0;
  // The comparers were made once: they follow the proxy's record buffer.
  for (bool ok = t->First(); ok; ok = t->Next(), ++rows)
    for (std::int32_t i = 0; i < std::int32_t(std::size(kComparedColumns)); ++i) {
      if (!comparers[std::size_t(i)]) continue;
      TnxSqlFieldProxy* a = t->FieldNC(2 * i);
      TnxSqlFieldProxy* b = t->FieldNC(2 * i + 1);
      // Compare takes no arguments; it reads the fields of the row the proxy currently holds.
      const TnxSqlTriStateBool native = comparers[std::size_t(i)]->Compare();
      TnxSqlTriStateBool byValue = tsbUnknown;
      // If either side is NULL the expected result stays unknown; otherwise the values are
      // compared with the equality operator using each field's locale.
      if (!a->IsNull() && !b->IsNull())
        byValue = nxSqlCompareByRelOp(roEQ, a->GetValue(), b->GetValue(), a->GetLocaleDesc(), b->GetLocaleDesc(),
                                      false, false, false)
                      ? tsbTrue
                      : tsbFalse;
      ASSERT_EQ(native, byValue) << kComparedColumns[i].comparer << " row " << rows;
      (native == tsbTrue ? equal : native == tsbFalse ? unequal : unknown) += 1;
    }
  // 200 rows against 13 comparers give 2600 comparisons, and each pair is unknown with a chance of
  // 1 - 0.9 × 0.9 = 0.19, about 490 in all, well above the floor of 100.
  EXPECT_EQ(rows, 200);
  EXPECT_GT(equal, 300);
  EXPECT_GT(unequal, 300);
  EXPECT_GT(unknown, 100);
}

}  // namespace
