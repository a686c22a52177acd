// Record copiers over tables of the real server engine: the copier chosen
// per field pair, NULLs, conversions, BLOB links and copies, the
// whole-record move; and the record-combination hash.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <span>
#include <tuple>

#include "nxExpectCode.h"
#include "nxllFastMove.h"
#include "nxsqlProxiesCopier.h"
#include "nxsqlProxiesFieldDefs.h"
#include "nxsqlProxiesTestSupport.h"

namespace {

using nxtest::proxyDictionary;
using platform::Variant;

// "src": i Int32, s NullString(10) CP1252, j NullString(10) CP932,
// d BCD(10,2), b Blob, m BlobMemo, l Int64.
enum SrcField { sI, sS, sJ, sD, sB, sM, sL };

// Builds the "src" dictionary with its fields in SrcField order, then gives s and j their own
// storage code pages. The tests move s to 65001 in their targets, so that pair needs a conversion,
// while j keeps 932 and can be copied byte for byte.
TnxServerDataDict* sourceDictionary() {
  TnxServerDataDict* dict = proxyDictionary({{u"i", nxtInt32},
                                             {u"s", nxtNullString, 10},
                                             {u"j", nxtNullString, 10},
                                             {u"d", nxtBCD, 10, 2},
                                             {u"b", nxtBlob},
                                             {u"m", nxtBlobMemo},
                                             {u"l", nxtInt64}});
  // Fields(sS) and Fields(sJ) point at the right fields only because the enum lists them in the
  // order handed to proxyDictionary above.
  dict->FieldsDescriptor()->Fields(sS)->AddLocaleDescriptor()->SetOverrideStorageCodepage(1252);
  dict->FieldsDescriptor()->Fields(sJ)->AddLocaleDescriptor()->SetOverrideStorageCodepage(932);
  return dict;
}

// Counts the moves made into one buffer while installed.
struct CountingMover {
  // The state is static because nxMove holds a plain function pointer, so move() has no instance
  // to reach; only one CountingMover can be installed at a time.
  static inline std::uint8_t* target = nullptr;
  static inline std::int32_t moves = 0;
  static inline std::ptrdiff_t lastCount = 0;
  // A move counts only when its destination is exactly the start of the target buffer, so a
  // whole-record move counts once with aCount equal to the record length, while moves to later
  // offsets pass uncounted. Every move, counted or not, still runs through nxMovePlain, so the
  // copy itself happens.
  static void move(const void* aSource, void* aDest, std::ptrdiff_t aCount) {
    if (aDest == target) {
      ++moves;
      lastCount = aCount;
    }
    nxMovePlain(aSource, aDest, aCount);
  }
  // The installed hook is saved before it is replaced and put back by the destructor, so the mover
  // must live in a scope that ends before other code relies on nxMove; moves is reset here,
  // lastCount is not.
  explicit CountingMover(std::uint8_t* aTarget) : saved(nxMove) {
    target = aTarget;
    moves = 0;
    nxMove = &move;
  }
  ~CountingMover() { nxMove = saved; }
  TnxMove saved;
};

class CopierTest : public nxtest::ProxyTest {
 protected:
  void SetUp() override {
    ProxyTest::SetUp();
    Build(u"src", sourceDictionary());
    src_ = Open(u"src");
    ASSERT_NE(src_, nullptr);
  }
  // A temporary table made from aDefs (changed by aEdit first).
  TnxSqlTableProxy* Temp(TnxSqlFieldDefList* aDefs) {
    // The definition list is handed over to defs, which holds it only until the table is made; the
    // new table joins the fixture's other tables in tables_.
    TnxOwned<TnxSqlFieldDefList> defs(aDefs);
    TnxSqlTableProxy* table = proxy_->CreateTemporaryTableWithoutIndex(*defs);
    tables_.push_back(table);
    return table;
  }
  TnxSqlTableProxy* TempLikeSource() { return Temp(src_->ExtractFieldDef()); }
  void PostSourceRow(const Variant& i, const Variant& s, const Variant& j, const Variant& d, const Variant& b,
                     const Variant& m, const Variant& l) {
    src_->Insert();
    const Variant values[] = {i, s, j, d, b, m, l};
    // Values go to field indexes 0 to 6, which is the SrcField order.
    for (std::int32_t f = 0; f < 7; ++f) src_->FieldNC(f)->SetValue(values[f], false, true);
    ASSERT_EQ(src_->Post(), 0);
  }
  // Copies every source row into aTarget with aCopier.
  // Copies every source row into aTarget with aCopier, in a transaction as
  // the result copies run (BLOB links need one).
  void CopyAll(TnxSqlRecordCopier& aCopier, TnxSqlTableProxy* aTarget, TnxSqlTableProxy* aSource = nullptr) {
    // For each row, Insert comes first so that Execute writes into the target's fresh record
    // buffer, which Post then stores.
    if (!aSource) aSource = src_;
    ASSERT_EQ(proxy_->StartTransaction(false, false, false, false), 0);
    for (bool ok = aSource->First(); ok; ok = aSource->Next()) {
      aTarget->Insert();
      aCopier.Execute();
      ASSERT_EQ(aTarget->Post(), 0);
    }
    proxy_->Commit();
  }
  // With aCopyBlobs true a BLOB pair copies the bytes (TnxSqlBLOBFieldCopier); with false it links
  // where it can, as the cases below show.
  static TnxOwned<TnxSqlRecordCopier> Copier(bool aCopyBlobs = false) {
    return TnxOwned<TnxSqlRecordCopier>(platform::create<TnxSqlRecordCopier>(aCopyBlobs, false));
  }
  // Bytes and BytesOf turn text into a byte-array Variant and back; a value that is not a byte
  // array comes back as a marker text, so a failing comparison still prints something readable.
  static Variant Bytes(const std::string& aText) {
    return Variant::byteArray(std::span(reinterpret_cast<const std::uint8_t*>(aText.data()), aText.size()));
  }
  static std::string BytesOf(const Variant& aValue) {
    if (!aValue.isByteArray()) return "<not bytes>";
    const auto bytes = aValue.bytes();
    return std::string(bytes.begin(), bytes.end());
  }

  TnxSqlTableProxy* src_ = nullptr;
};

TEST_F(CopierTest, EachPairGetsTheCopierItsLayoutsAllow) {
  // The target: a temporary copy of "src" with s in CP65001, d with 4
  // decimals, and m turned into a Blob.
  TnxSqlFieldDefList* defs = src_->ExtractFieldDef();
  // Each edit takes one pair off a byte copy: s changes code page, d keeps its type but has 4
  // decimals instead of 2, and m becomes a plain Blob.
  defs->GetField(sS)->fdLocaleDesc->SetOverrideStorageCodepage(65001);
  defs->GetField(sD)->fdDecimals = 4;
  defs->GetField(sM)->fdType = nxtBlob;
  TnxSqlTableProxy* tmp = Temp(defs);
  // dst is a base table built from the source's own dictionary, used by the toBase cases.
  Build(u"dst", sourceDictionary());
  TnxSqlTableProxy* dst = Open(u"dst");
  struct Case {
    SrcField from;
    std::int32_t to;
    bool toBase;
    bool copyBlobs;
    const char* copier;
  };
  const Case cases[] = {
      {sI, sI, false, false, "TnxSqlNarrowBlitFieldCopier"},
      {sJ, sJ, false, false, "TnxSqlNarrowBlitFieldCopier"},
      {sL, sL, false, false, "TnxSqlNarrowBlitFieldCopier"},
      {sS, sS, false, false, "TnxSqlNarrowMapFieldCopier"},  // another code page
      {sD, sD, false, false, "TnxSqlNarrowMapFieldCopier"},  // other decimals
      {sI, sL, false, false, "TnxSqlNarrowMapFieldCopier"},  // another type
      {sB, sB, false, false, "TnxSqlBLOBFieldRefCopier"},    // same database: a link where it can
      {sB, sB, true, false, "TnxSqlBLOBFieldRefCopier"},
      {sB, sB, false, true, "TnxSqlBLOBFieldCopier"},
      {sM, sM, false, false, "TnxSqlBLOBFieldCopier"},  // memo into Blob
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << "->" << c.to << " base " << c.toBase << " blobs " << c.copyBlobs);
    // Each case gets a fresh copier holding just one pair, so FieldCopier(0) is the copier chosen
    // for that pair.
    auto copier = Copier(c.copyBlobs);
    copier->Add(src_->FieldNC(c.from), (c.toBase ? dst : tmp)->FieldNC(c.to));
    EXPECT_EQ(copier->FieldCopier(0)->className(), c.copier);
  }
  // A metatable source is copied through values unless the storage agrees.
  src_->SetIsMetaTable(true);
  // With the source marked as a metatable, Int32 into Int64 goes through a calculated-value
  // copier, while Int32 into Int32 still gets the byte copier because the storage agrees.
  auto meta = Copier();
  meta->Add(src_->FieldNC(sI), tmp->FieldNC(sL));
  meta->Add(src_->FieldNC(sI), tmp->FieldNC(sI));
  EXPECT_EQ(meta->FieldCopier(0)->className(), "TnxSqlCalcFieldCopier");
  EXPECT_EQ(meta->FieldCopier(1)->className(), "TnxSqlNarrowBlitFieldCopier");
  src_->SetIsMetaTable(false);
}

TEST_F(CopierTest, FieldsFromNumber256OnUseTheWideCopiers) {
  std::vector<nxString> names;
  std::vector<nxtest::ProxyTestField> fields;
  // The fields are named f0 to f259; indexes 256 and above are the ones the wide copiers serve.
  for (std::int32_t f = 0; f < 260; ++f) names.push_back(u"f" + platform::fromUtf8(std::to_string(f)));
  for (std::int32_t f = 0; f < 260; ++f) fields.push_back({names[std::size_t(f)].c_str(), nxtInt32});
  Build(u"wide", proxyDictionary(fields));
  TnxSqlTableProxy* wide = Open(u"wide");
  TnxSqlFieldDefList* defs = wide->ExtractFieldDef();
  // Only f258 changes type, so the 257 pair keeps a byte copy and the 258 pair needs a map.
  defs->GetField(258)->fdType = nxtInt64;
  TnxSqlTableProxy* tmp = Temp(defs);
  auto copier = Copier();
  copier->Add(wide->FieldNC(257), tmp->FieldNC(257));
  copier->Add(wide->FieldNC(258), tmp->FieldNC(258));
  // This third pair reads the narrow f3 but writes the wide f258, and it still gets the wide map
  // copier.
  copier->Add(wide->FieldNC(3), tmp->FieldNC(258));
  EXPECT_EQ(copier->FieldCopier(0)->className(), "TnxSqlBlitFieldCopier");
  EXPECT_EQ(copier->FieldCopier(1)->className(), "TnxSqlMapFieldCopier");
  EXPECT_EQ(copier->FieldCopier(2)->className(), "TnxSqlMapFieldCopier");
  // Values and NULLs cross both kinds.
  wide->Insert();
  // Only f258 gets a value, so f257 and f3 are NULL in the source row.
  wide->FieldNC(258)->SetValue(Variant(-7), false, true);
  ASSERT_EQ(wide->Post(), 0);
  ASSERT_TRUE(wide->First());
  tmp->Insert();
  // f257 is set first so that the NULL written by the copy can be seen.
  tmp->FieldNC(257)->SetValue(Variant(1), false, true);
  copier->Execute();
  EXPECT_TRUE(tmp->FieldNC(257)->IsNull());
  // Pairs run in the order they were added: the second pair puts -7 into 258, then the third
  // overwrites it with the NULL of f3.
  EXPECT_TRUE(tmp->FieldNC(258)->IsNull()) << "the last pair wrote the NULL of f3";
  // A copier holding only the 258 pair shows the value itself crossing the map copier into the
  // same unposted row.
  copier = Copier();
  copier->Add(wide->FieldNC(258), tmp->FieldNC(258));
  copier->Execute();
  EXPECT_EQ(tmp->FieldNC(258)->GetValue().toInt64(), -7);
}

TEST_F(CopierTest, ANullSourceSetsTheTargetNullForEveryKind) {
  TnxSqlFieldDefList* defs = src_->ExtractFieldDef();
  defs->GetField(sS)->fdLocaleDesc->SetOverrideStorageCodepage(65001);
  TnxSqlTableProxy* tmp = Temp(defs);
  // One all-NULL row, so every pair below reads a NULL.
  PostSourceRow(Variant::null(), Variant::null(), Variant::null(), Variant::null(), Variant::null(), Variant::null(),
                Variant::null());
  ASSERT_TRUE(src_->First());
  struct Case {
    SrcField from;
    std::int32_t to;
    bool copyBlobs;
    bool meta;
    // The old value is written before the copy, so a target the copy left untouched would fail the
    // NULL check.
    Variant old;
  };
  const Case cases[] = {
      {sI, sI, false, false, Variant(5)},          // narrow blit
      {sS, sS, false, false, Variant(u"x")},       // map
      {sB, sB, false, false, Bytes("old")},        // BLOB link
      {sB, sB, true, false, Bytes("old")},         // BLOB copy
      {sI, sL, false, true, Variant(5)},           // calculated
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    // The metatable flag is set per case; only the last case uses the calculated copier, and the
    // flag is cleared after the loop.
    src_->SetIsMetaTable(c.meta);
    auto copier = Copier(c.copyBlobs);
    copier->Add(src_->FieldNC(c.from), tmp->FieldNC(c.to));
    // Each case inserts a new target row; these rows are never posted.
    tmp->Insert();
    tmp->FieldNC(c.to)->SetValue(c.old, false, true);
    ASSERT_FALSE(tmp->FieldNC(c.to)->IsNull());
    copier->Execute();
    EXPECT_TRUE(tmp->FieldNC(c.to)->IsNull());
  }
  src_->SetIsMetaTable(false);
}

TEST_F(CopierTest, AMapCopierThatLosesDataRaisesAndAPairWithoutMapperIsRefused) {
  TnxSqlFieldDefList* defs = src_->ExtractFieldDef();
  // l becomes Int16 so the Int64 value no longer fits; i becomes Guid, the target of the refused
  // Blob pair below.
  defs->GetField(sL)->fdType = nxtInt16;
  defs->GetField(sI)->fdType = nxtGuid;
  TnxSqlTableProxy* tmp = Temp(defs);
  // 2^40 is 1099511627776, far outside Int16's range of -32768 to 32767, so the map copier raises
  // with code 10002.
  PostSourceRow(Variant(1), Variant(), Variant(), Variant(), Variant(), Variant(), Variant(std::int64_t(1) << 40));
  ASSERT_TRUE(src_->First());
  auto copier = Copier();
  copier->Add(src_->FieldNC(sL), tmp->FieldNC(sL));
  tmp->Insert();
  try {
    copier->Execute();
    ADD_FAILURE() << "2^40 went into a 16-bit field";
  } catch (const EnxSqlMapFieldCopierException& e) {
    EXPECT_EQ(e.ErrorCode(), 10002);
  }
  // Checks first that there is no Blob-to-Guid mapper, so the refusal below comes from that gap.
  ASSERT_TRUE(nxFieldMapperCell(nxtBlob, nxtGuid).empty());
  auto refused = Copier(true);
  // Add raises with code 0 and a message naming both type display names, and it keeps no copier
  // for the pair.
  nxtest::expectCode([&] { refused->Add(src_->FieldNC(sB), tmp->FieldNC(sI)); }, 0,
                     nxString(u"No valid FieldMapper found to map values of type ") +
                         nxString(nxFieldTypeDisplayNames[nxtBlob]) + u" to " +
                         nxString(nxFieldTypeDisplayNames[nxtGuid]));
  EXPECT_EQ(refused->FieldCopierCount(), 0);
}

TEST_F(CopierTest, IdenticalLayoutsMoveEachRowInOneBlock) {
  auto copier = Copier();
  // Three fields; of the rows 0 to 2, row 1 leaves i NULL and every row leaves l NULL, so the null
  // bitmap must travel with the data.
  Build(u"flat", proxyDictionary({{u"i", nxtInt32}, {u"s", nxtNullString, 10}, {u"l", nxtInt64}}));
  TnxSqlTableProxy* flat = Open(u"flat");
  for (std::int32_t i = 0; i < 3; ++i) {
    flat->Insert();
    if (i != 1) flat->FieldNC(0)->SetValue(Variant(i), false, true);
    flat->FieldNC(1)->SetValue(Variant(u"r" + platform::fromUtf8(std::to_string(i))), false, true);
    ASSERT_EQ(flat->Post(), 0);
  }
  // Same definitions, so the copy has the same record layout.
  TnxSqlTableProxy* flatCopy = Temp(flat->ExtractFieldDef());
  for (std::int32_t f = 0; f < 3; ++f) copier->Add(flat->FieldNC(f), flatCopy->FieldNC(f));
  std::int32_t rows = 0;
  for (bool ok = flat->First(); ok; ok = flat->Next(), ++rows) {
    flatCopy->Insert();
    {
      // The mover is installed only around Execute, so the moves Post makes into the buffer are
      // not counted.
      CountingMover mover(flatCopy->RecordBuffer());
      copier->Execute();
      EXPECT_EQ(CountingMover::moves, 1);
      EXPECT_EQ(CountingMover::lastCount, flat->RecordLen()) << "data and null bitmap in one move";
    }
    ASSERT_EQ(flatCopy->Post(), 0);
  }
  // Equal layouts paired in field order make the copier report that it copies the whole record.
  EXPECT_TRUE(copier->CopiesWholeRecord());
  ASSERT_EQ(rows, 3);
  std::int32_t i = 0;
  for (bool ok = flatCopy->First(); ok; ok = flatCopy->Next(), ++i) {
    // Row 1's NULL i and every row's NULL l show that the null bitmap came across in the single
    // move.
    EXPECT_EQ(flatCopy->FieldNC(0)->IsNull(), i == 1);
    EXPECT_EQ(flatCopy->FieldNC(1)->GetValue().toString(), u"r" + platform::fromUtf8(std::to_string(i)));
    EXPECT_TRUE(flatCopy->FieldNC(2)->IsNull());
  }
}

TEST_F(CopierTest, ATargetThatSwappedItsBufferIsAnAssertionFailure) {
  TnxSqlFieldDefList* defs = src_->ExtractFieldDef();
  defs->GetField(sS)->fdLocaleDesc->SetOverrideStorageCodepage(65001);
  TnxSqlTableProxy* tmp = Temp(defs);
  PostSourceRow(Variant(1), Variant(u"x"), Variant(), Variant(), Variant(), Variant(), Variant());
  ASSERT_TRUE(src_->First());
  std::vector<std::uint8_t> other(std::size_t(tmp->RecordLen()) + 4);
  for (const SrcField f : {sI, sS}) {  // a byte copier and a map copier
    SCOPED_TRACE(f);
    auto copier = Copier();
    copier->Add(src_->FieldNC(f), tmp->FieldNC(f));
    // SwapRecordBuffer returns the buffer it replaces, so the target's own buffer can be put back.
    // Both the byte copier of i and the map copier of s assert when the target holds a buffer
    // other than the one it had at Add, and they work again once it is restored.
    std::uint8_t* own = tmp->SwapRecordBuffer(other.data());
    EXPECT_THROW(copier->Execute(), platform::AssertionFailed);
    tmp->SwapRecordBuffer(own);
    EXPECT_NO_THROW(copier->Execute());
  }
  // The source may swap: it is read afresh at each copy.
  auto copier = Copier();
  copier->Add(src_->FieldNC(sI), tmp->FieldNC(sI));
  // row snapshots the current source row, where i is 1. i is then set to 2 in the source's own
  // buffer and the snapshot is swapped in, so the copy yields 1: the copier reads whatever buffer
  // the source holds at Execute.
  std::vector<std::uint8_t> row(src_->RecordBuffer(), src_->RecordBuffer() + src_->RecordLen());
  src_->FieldNC(sI)->SetValue(Variant(2), false, true);
  std::uint8_t* own = src_->SwapRecordBuffer(row.data());
  copier->Execute();
  src_->SwapRecordBuffer(own);
  EXPECT_EQ(tmp->FieldNC(sI)->GetValue().toInt32(), 1);
}

TEST_F(CopierTest, ALayoutWithAnotherCodePageCopiesFieldByField) {
  // Same types and sizes, but j holds CP932 bytes in the source and is a
  // UTF-8 field in the target: raw bytes would be read back wrongly.
  Build(u"flat", proxyDictionary({{u"i", nxtInt32}, {u"j", nxtNullString, 10}}));
  TnxSqlTableProxy* flat = nullptr;
  {
    TnxServerDataDict* dict = proxyDictionary({{u"i", nxtInt32}, {u"j", nxtNullString, 10}});
    // In the source, j stores CP932 bytes.
    dict->FieldsDescriptor()->Fields(1)->AddLocaleDescriptor()->SetOverrideStorageCodepage(932);
    Build(u"sjis", dict);
    flat = Open(u"sjis");
  }
  flat->Insert();
  flat->FieldNC(0)->SetValue(Variant(1), false, true);
  flat->FieldNC(1)->SetValue(Variant(u"日本"), false, true);
  ASSERT_EQ(flat->Post(), 0);
  TnxSqlFieldDefList* defs = flat->ExtractFieldDef();
  defs->GetField(1)->fdLocaleDesc->SetOverrideStorageCodepage(65001);
  TnxSqlTableProxy* utf8 = Temp(defs);
  // Equal record lengths show that only the code page separates the two layouts.
  ASSERT_EQ(utf8->RecordLen(), flat->RecordLen());
  auto copier = Copier();
  for (std::int32_t f = 0; f < 2; ++f) copier->Add(flat->FieldNC(f), utf8->FieldNC(f));
  ASSERT_TRUE(flat->First());
  utf8->Insert();
  copier->Execute();
  // The layouts match in size, yet the copier does not report a whole-record copy, and j reads
  // back as the same text, so it was converted field by field.
  EXPECT_FALSE(copier->CopiesWholeRecord());
  EXPECT_EQ(utf8->FieldNC(0)->GetValue().toInt32(), 1);
  EXPECT_EQ(utf8->FieldNC(1)->GetValue().toString(), u"日本");
}

TEST_F(CopierTest, PairsOutOfOrderOrSkippedStillCopyEveryPair) {
  Build(u"flat", proxyDictionary({{u"i", nxtInt32}, {u"k", nxtInt32}, {u"l", nxtInt64}}));
  TnxSqlTableProxy* flat = Open(u"flat");
  flat->Insert();
  // Field f holds 10 + f, that is 10, 11 and 12.
  for (std::int32_t f = 0; f < 3; ++f) flat->FieldNC(f)->SetValue(Variant(10 + f), false, true);
  ASSERT_EQ(flat->Post(), 0);
  TnxSqlTableProxy* copy = Temp(flat->ExtractFieldDef());
  // {1,0,2} is out of order, {0,2} skips field 1, and {2,1,0} is reversed.
  const std::vector<std::vector<std::int32_t>> orders = {{1, 0, 2}, {0, 2}, {2, 1, 0}};
  ASSERT_TRUE(flat->First());
  for (const auto& order : orders) {
    SCOPED_TRACE(order.size());
    auto copier = Copier();
    for (std::int32_t f : order) copier->Add(flat->FieldNC(f), copy->FieldNC(f));
    // Each order copies into a new, unposted row, so a skipped field stays NULL.
    copy->Insert();
    copier->Execute();
    // None of these orders gives a whole-record copy, not even the full reversed set.
    EXPECT_FALSE(copier->CopiesWholeRecord());
    for (std::int32_t f = 0; f < 3; ++f) {
      const bool copied = std::find(order.begin(), order.end(), f) != order.end();
      EXPECT_EQ(copy->FieldNC(f)->IsNull(), !copied) << f;
      if (copied) {
        EXPECT_EQ(copy->FieldNC(f)->GetValue().toInt32(), 10 + f);
      }
    }
  }
}

TEST_F(CopierTest, BlobsAreLinkedIntoTemporaryTablesOfTheSameDatabaseAndCopiedElsewhere) {
  PostSourceRow(Variant(1), Variant(), Variant(), Variant(), Bytes("payload"), Variant(), Variant());
  ASSERT_TRUE(src_->First());
  // Reads the current row's b as a Variant so its bytes can be compared.
  const auto blobOf = [](TnxSqlTableProxy* aTable) {
    Variant v;
    aTable->FieldNC(sB)->GetBLOBValue(v);
    return v;
  };
  // Asks the table's cursor whether the current row's BLOB number is a link, and returns the flag
  // together with the linked table name and BLOB number, so two links can be compared as one
  // tuple.
  const auto link = [](TnxSqlTableProxy* aTable) {
    nxString table;
    TnxBlobNr nr = 0;
    const bool isLink =
        aTable->Cursor()->sbcBlobIsLink(TnxRecID{}, sB, aTable->FieldNC(sB)->GetBLOBNo(), table, nr);
    return std::make_tuple(isLink, table, nr);
  };
  // Base table into a temporary table: a link.
  TnxSqlTableProxy* tmp = TempLikeSource();
  auto toTemp = Copier();
  toTemp->Add(src_->FieldNC(sB), tmp->FieldNC(sB));
  CopyAll(*toTemp, tmp);
  ASSERT_TRUE(tmp->First());
  // The base row's BLOB lands in the temporary table as a link, yet it reads back as the bytes.
  EXPECT_TRUE(std::get<0>(link(tmp)));
  EXPECT_EQ(BytesOf(blobOf(tmp)), "payload");
  // Base table into a base table: the bytes.
  Build(u"dst", sourceDictionary());
  TnxSqlTableProxy* dst = Open(u"dst");
  auto toBase = Copier();
  toBase->Add(src_->FieldNC(sB), dst->FieldNC(sB));
  CopyAll(*toBase, dst);
  ASSERT_TRUE(dst->First());
  // A copy from one base table to another stores the bytes, with no link.
  EXPECT_FALSE(std::get<0>(link(dst)));
  EXPECT_EQ(BytesOf(blobOf(dst)), "payload");
  // A temporary table's link into another temporary table: a link to the
  // same BLOB.
  TnxSqlTableProxy* tmp2 = TempLikeSource();
  auto linkToLink = Copier();
  linkToLink->Add(tmp->FieldNC(sB), tmp2->FieldNC(sB));
  CopyAll(*linkToLink, tmp2, tmp);
  ASSERT_TRUE(tmp2->First());
  // Equal tuples mean tmp2 names the same table and BLOB number as tmp does.
  EXPECT_EQ(link(tmp2), link(tmp));
  EXPECT_EQ(BytesOf(blobOf(tmp2)), "payload");
  // A temporary table's own BLOB into another temporary table: a copy.
  TnxSqlTableProxy* own = TempLikeSource();
  own->Insert();
  own->FieldNC(sB)->SetValue(Bytes("own"), false, true);
  ASSERT_EQ(own->Post(), 0);
  ASSERT_TRUE(own->First());
  TnxSqlTableProxy* tmp3 = TempLikeSource();
  auto ownCopy = Copier();
  ownCopy->Add(own->FieldNC(sB), tmp3->FieldNC(sB));
  // own is passed as aSource, so the rows are walked in that table rather than in src.
  CopyAll(*ownCopy, tmp3, own);
  ASSERT_TRUE(tmp3->First());
  // A BLOB stored in the temporary table itself is copied, not linked.
  EXPECT_FALSE(std::get<0>(link(tmp3)));
  EXPECT_EQ(BytesOf(blobOf(tmp3)), "own");
}

TEST_F(CopierTest, ABlobCopierRefusesIncompatibleTypes) {
  Build(u"g", proxyDictionary({{u"g", nxtBlobGraphic}}));
  TnxSqlTableProxy* g = Open(u"g");
  // The constructor itself refuses BlobMemo into BlobGraphic, so free runs only if construction
  // returns.
  nxtest::expectCode<EnxSqlException>(
      [&] { platform::TObject::free(platform::create<TnxSqlBLOBFieldCopier>(src_->FieldNC(sM), g->FieldNC(0))); },
      0,
      nxString(u"Incompatible FieldTypes for BlobFieldCopier: ") + nxString(nxFieldTypeDisplayNames[nxtBlobMemo]) +
          u" -> " + nxString(nxFieldTypeDisplayNames[nxtBlobGraphic]));
}

// ------------------------------------------------------------ record hash

// A table proxy whose current record id the test sets.
class IdTable : public TnxSqlTableProxy {
 public:
  using TnxSqlTableProxy::TnxSqlTableProxy;
  // The hash reads ids through this override, so a test can set any record id without moving a
  // cursor.
  std::int64_t GetCurrentRecordID() override { return id; }
  std::int64_t id = 0;
};

class RecordHashTest : public CopierTest {
 protected:
  // Each call opens its own read-only, shared cursor on "src" and wraps it, so two tables carry
  // two independent ids; each table goes into tables_.
  IdTable* Table() {
    TnxAbstractCursor* cursor = nullptr;
    EXPECT_EQ(db_->CursorOpen(cursor, u"src", u"", omReadOnly, smShared, 0, u"", -1, true, {}, 500, nullptr), 0);
    auto* table = platform::create<IdTable>(proxy_, static_cast<TnxSqlAbstractCursor*>(cursor), u"src",
                                            nxString(), somReadOnly, false);
    tables_.push_back(table);
    return table;
  }
};

TEST_F(RecordHashTest, CombinationsAreRememberedOnce) {
  IdTable* a = Table();
  IdTable* b = Table();
  TnxNRecordHash hash;
  hash.AddTable(a);
  hash.AddTable(b);
  struct Step {
    std::int64_t a, b;
    bool existsBefore;
    std::uint32_t countAfter;
  };
  const Step steps[] = {
      {1, 2, false, 1},
      {1, 2, true, 1},   // the same combination again
      {2, 1, false, 2},  // the same ids the other way round
      {1, 3, false, 3},
      {std::int64_t(1) << 32, 1, false, 4},  // high and low halves fold alike
      {1, std::int64_t(1) << 32, false, 5},
  };
  // Exists is checked before and after each Add. Ids are taken in the order the tables were added,
  // so (1,2) and (2,1) are different combinations. A repeated combination leaves Count unchanged,
  // and (2^32, 1) and (1, 2^32), whose halves fold alike, are still told apart.
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << s.a << "," << s.b);
    a->id = s.a;
    b->id = s.b;
    EXPECT_EQ(hash.Exists(), s.existsBefore);
    hash.Add();
    EXPECT_TRUE(hash.Exists());
    EXPECT_EQ(hash.Count(), s.countAfter);
  }
}

TEST_F(RecordHashTest, TheTableGrowsAboveFourKeysPerBucket) {
  IdTable* a = Table();
  TnxNRecordHash hash;
  hash.AddTable(a);
  // The table starts with 16843 buckets; at four keys per bucket that allows 4 × 16843 = 67372
  // keys before it grows.
  EXPECT_EQ(hash.BucketCount(), 16843u);
  // Multiples of 7919 spread the ids; exactly 67372 keys leave the bucket count unchanged.
  for (std::int64_t id = 1; id <= 67372; ++id) {
    a->id = id * 7919;
    hash.Add();
  }
  EXPECT_EQ(hash.Count(), 67372u);
  EXPECT_EQ(hash.BucketCount(), 16843u);
  // The 67373rd key goes past four per bucket, so the table grows to 33703 buckets.
  a->id = -1;
  hash.Add();
  EXPECT_EQ(hash.BucketCount(), 33703u);
  // Keys added before and after the growth are all still found; 5 is not a multiple of 7919 and
  // was never added.
  for (std::int64_t id : {std::int64_t(7919), std::int64_t(67372) * 7919, std::int64_t(-1)}) {
    a->id = id;
    EXPECT_TRUE(hash.Exists()) << id;
  }
  a->id = 5;
  EXPECT_FALSE(hash.Exists());
}

}  // namespace
