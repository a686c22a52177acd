// Variable records: segment forms, forward references that keep RefNrs,
// walks and record numbers, a model-based run against a map, refused sizes,
// recovery of raw blocks and damaged segments and chains.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>

#include "nxseTableTestSupport.h"
#include "nxseTemporaryStorageChunked.h"

namespace {

using namespace nxtest;

// Fields of the usual table: its RefNr, a key and a text.
constexpr std::int32_t kRefField = 0, kKeyField = 1, kTextField = 2;

// Fixture over a lazily created default table. Helpers build records, read and write single
// fields, read back stored heap segments and edit them in place. Tests that need another layout
// call createTable first, and the helpers then work on that table, because table() only builds the
// default one when tables_ is empty.
class VariableRecordTest : public TableTest {
 protected:
  // Builds the default table the first time it is asked for: a RefNr field, an Int32 key and a
  // null-terminated string of up to 2000 characters. Later calls return the first table in
  // tables_.
  Table& table() {
    if (tables_.empty()) createTable(newVariableDictionary({{nxtRefNr, 0}, {nxtInt32, 0}, {nxtNullString, 2000}}));
    return *tables_.front();
  }
  TnxVariableRecordEngine* engine() { return table().variables(); }
  TnxFieldsDescriptor* fields() { return table().dict->FieldsDescriptor(); }
  // Zeroed working buffer of the record length plus 4 spare bytes. Reads and compares only ever
  // use the first breRecordLength bytes.
  std::vector<std::uint8_t> buffer() { return std::vector<std::uint8_t>(engine()->breRecordLength + 4u, 0); }
  // Builds a full record with the given key and text. The RefNr field keeps the value InitRecord
  // gives it, and AddRecord fills it in.
  std::vector<std::uint8_t> record(std::int32_t aKey, const std::string& aText) {
    std::vector<std::uint8_t> r = buffer();
    fields()->InitRecord(r.data());
    fields()->SetRecordField(kKeyField, r.data(), &aKey);
    // The field takes the characters and their zero byte; the rest stays zero.
    fields()->SetRecordFieldNull(kTextField, r.data(), false);
    // Copies aText.size() + 1 bytes so the terminating zero is stored too; text() relies on that
    // zero when it reads the field back.
    std::memcpy(r.data() + fields()->Fields(kTextField)->fdOffset, aText.c_str(), aText.size() + 1);
    return r;
  }
  TnxRefNr add(TnxBaseTransaction* aTrans, std::int32_t aKey, const std::string& aText) {
    std::vector<std::uint8_t> r = record(aKey, aText);
    TnxRefNr refNr = 0;
    // AddRecord writes the new RefNr into refNr and also into the record's own RefNr field; the
    // two checks below depend on both.
    engine()->AddRecord(aTrans, refNr, r.data());
    EXPECT_NE(refNr, 0);
    EXPECT_EQ(refField(r.data()), refNr);
    return refNr;
  }
  void update(TnxBaseTransaction* aTrans, TnxRefNr aRefNr, std::int32_t aKey, const std::string& aText) {
    std::vector<std::uint8_t> r = record(aKey, aText);
    engine()->UpdateRecord(aTrans, aRefNr, r.data(), nullptr);
  }
  // Returns -1 when the RefNr field is null. That value cannot equal any RefNr the tests compare
  // it with.
  TnxRefNr refField(const std::uint8_t* aRecord) {
    TnxRefNr value = 0;
    bool isNull = true;
    fields()->GetRecordField(kRefField, aRecord, isNull, &value);
    return isNull ? -1 : value;
  }
  std::int32_t key(const std::uint8_t* aRecord) {
    std::int32_t value = 0;
    bool isNull = true;
    fields()->GetRecordField(kKeyField, aRecord, isNull, &value);
    return value;
  }
  std::string text(const std::uint8_t* aRecord) {
    return reinterpret_cast<const char*>(aRecord + fields()->Fields(kTextField)->fdOffset);
  }
  // Key and text of a record; its RefNr field must name it.
  std::pair<std::int32_t, std::string> read(TnxBaseTransaction* aTrans, TnxRefNr aRefNr) {
    // ReadRecord fills a fresh buffer, so stale bytes from an earlier read cannot make a check
    // pass.
    std::vector<std::uint8_t> r = buffer();
    engine()->ReadRecord(aTrans, aRefNr, r.data());
    EXPECT_EQ(refField(r.data()), aRefNr);
    return {key(r.data()), text(r.data())};
  }
  // RefNr and key of every record in walk order.
  std::vector<std::pair<TnxRefNr, std::int32_t>> scan(TnxBaseTransaction* aTrans, bool aBackward = false) {
    std::vector<std::pair<TnxRefNr, std::int32_t>> result;
    TnxRefNr refNr = 0;
    PnxRecordBuffer data = nullptr;
    // Every record handed to the iterator must carry its own RefNr in its RefNr field, whichever
    // direction the walk takes.
    auto it = [&](void*, TnxRefNr aRefNr, PnxRecordBuffer aRecord) {
      EXPECT_EQ(refField(aRecord), aRefNr);
      result.emplace_back(aRefNr, key(aRecord));
      return rirContinue;
    };
    if (aBackward)
      engine()->IterateBackward(aTrans, refNr, &data, it, nullptr, nullptr, false, false);
    else
      engine()->Iterate(aTrans, refNr, &data, it, nullptr, nullptr, false, false);
    // A walk that runs to the end leaves the position at 0. A walk stopped by rirStop leaves it on
    // the last record seen instead (see NeighboursRecordNumbersAndResumedWalks).
    EXPECT_EQ(refNr, 0);
    return result;
  }
  // The stored segment of a reference.
  std::vector<std::uint8_t> segment(TnxBaseTransaction* aTrans, TnxHeapRef aRef) {
    std::uint16_t size = 0;
    TnxPinnedBlock pin;
    // Read-only pin. The bytes are copied into the result before the pin is released, so the
    // vector stays valid afterwards.
    std::uint8_t* p = nxGetPinnedSegment(*engine()->reHeapEngine, aTrans, aRef, false, size, pin);
    std::vector<std::uint8_t> result(p, p + size);
    pin.Release();
    return result;
  }
  // Lets aChange edit the stored segment of aRef in place (inside aTrans).
  template <class F>
  void patch(TnxBaseTransaction* aTrans, TnxHeapRef aRef, F aChange) {
    std::uint16_t size = 0;
    TnxPinnedBlock pin;
    // The true argument asks for a writable pin, so the edit is made inside aTrans and is taken
    // back when that transaction rolls back.
    std::uint8_t* p = nxGetPinnedSegment(*engine()->reHeapEngine, aTrans, aRef, true, size, pin);
    aChange(p, size);
    pin.Release();
  }
  std::uint32_t count(TnxBaseTransaction* aTrans) {
    std::uint32_t n = 0;
    engine()->GetRecordCount(aTrans, n);
    return n;
  }
};

// Filter callback that passes records whose Int32 at byte offset 8 of the record buffer is even.
// In the default table that Int32 is the key field.
bool evenKeys(void*, const void* aBuffer) {
  std::int32_t key;
  std::memcpy(&key, static_cast<const std::uint8_t*>(aBuffer) + 8, 4);
  return key % 2 == 0;
}

TEST_F(VariableRecordTest, EightByteRecordIsStoredRawAsATenByteSegment) {
  // A 4-byte field and the null bitmap: 8 bytes, no compression engine.
  createTable(newVariableDictionary({{nxtByteArray, 4}}, nullptr));
  // 4 bytes of field plus the null bitmap give breRecordLength 8. The nullptr dictionary argument
  // leaves the table with the null compression engine checked below.
  EXPECT_EQ(engine()->breRecordLength, 8);
  EXPECT_NE(platform::objectAs<TnxNullRecordCompressionEngine>(engine()->reCompressionEngine.get()), nullptr);
  TnxOwned<TestTransaction> trans(newTransaction());
  std::vector<std::uint8_t> r = {1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0};
  TnxRefNr refNr = 0;
  engine()->AddRecord(trans.get(), refNr, r.data());
  // Expected segment: a flag byte 2|8, the 8 raw record bytes, then a padding count of 1 in the
  // last byte, 10 bytes in all.
  EXPECT_EQ(segment(trans.get(), static_cast<TnxHeapRef>(refNr)),
            (std::vector<std::uint8_t>{2 | 8, 1, 2, 3, 4, 0, 0, 0, 0, 1}));
  std::vector<std::uint8_t> back(12, 0xEE);
  engine()->ReadRecord(trans.get(), refNr, back.data());
  EXPECT_TRUE(std::equal(back.begin(), back.begin() + 8, r.begin()));
  trans->Commit();
  EXPECT_EQ(checkFile(), "");
  // Without compression a segment that claims to be compressed is damage.
  TnxOwned<TestTransaction> damage(newTransaction());
  // Sets only flag 8, dropping flag 2. With the null compression engine, the read below must then
  // fail with error 8962.
  patch(damage.get(), static_cast<TnxHeapRef>(refNr), [](std::uint8_t* p, std::uint16_t) { p[0] = 8; });
  expectFails(8962, [&] { engine()->ReadRecord(damage.get(), refNr, back.data()); });
  damage->Rollback();
  // The damaged segment was written inside the damage transaction, so rolling it back in both the
  // transaction and the engine restores the good segment.
  engine()->Rollback(damage.get());
}

// The compressed form is only 3 bytes, which is less than the 9-byte payload minimum. The stored
// segment is padded up to that minimum.
TEST_F(VariableRecordTest, ShortCompressedRecordIsPaddedToNineBytes) {
  createTable(newVariableDictionary({{nxtInt16, 0}, {nxtNullString, 20}}));
  TnxOwned<TestTransaction> trans(newTransaction());
  std::vector<std::uint8_t> r(engine()->breRecordLength + 4u, 0);
  fields()->InitRecord(r.data());
  const std::int16_t value = 0x0102;
  fields()->SetRecordField(0, r.data(), &value);  // bitmap byte + 2 bytes: 3
  TnxRefNr refNr = 0;
  engine()->AddRecord(trans.get(), refNr, r.data());
  const std::vector<std::uint8_t> stored = segment(trans.get(), static_cast<TnxHeapRef>(refNr));
  // Flag byte, 3 compressed bytes and 6 bytes of padding whose last byte holds the count 6: 1 + 3
  // + 6 = 10.
  ASSERT_EQ(stored.size(), 10u);
  EXPECT_EQ(stored[0], 8);  // padded, compressed
  EXPECT_EQ(stored[9], 6);  // padding count
  std::vector<std::uint8_t> back(r.size(), 0xEE);
  engine()->ReadRecord(trans.get(), refNr, back.data());
  EXPECT_TRUE(std::equal(back.begin(), back.begin() + engine()->breRecordLength, r.begin()));
  trans->Commit();
}

TEST_F(VariableRecordTest, GrownRecordKeepsItsRefNrAndIsWalkedOnce) {
  TnxOwned<TestTransaction> trans(newTransaction());
  std::vector<TnxRefNr> refs;
  for (int i = 0; i < 4; ++i) refs.push_back(add(trans.get(), i, std::string(900, static_cast<char>('a' + i))));
  // Four 900-character records fit in one block, so all four share the home block that the assert
  // checks.
  const TnxBlockNumber home = nxHeapRefBlock(static_cast<TnxHeapRef>(refs[0]));
  for (TnxRefNr r : refs) ASSERT_EQ(nxHeapRefBlock(static_cast<TnxHeapRef>(r)), home);
  // At 1900 characters the record no longer fits beside its three neighbours. It leaves a forward
  // reference at home and moves its body to another block.
  update(trans.get(), refs[1], 11, std::string(1900, 'x'));
  const std::vector<std::uint8_t> reference = segment(trans.get(), static_cast<TnxHeapRef>(refs[1]));
  // A forward reference is exactly 9 bytes: flag 4 followed by the 8-byte heap reference of the
  // body.
  ASSERT_EQ(reference.size(), 9u);
  EXPECT_EQ(reference[0], 4);
  const TnxHeapRef body = nxseGetU64(reference.data() + 1);
  EXPECT_NE(nxHeapRefBlock(body), home);
  // Bit 1 of the body's flag byte marks it as a moved record.
  EXPECT_EQ(segment(trans.get(), body)[0] & 1, 1);
  EXPECT_EQ(read(trans.get(), refs[1]), (std::pair<std::int32_t, std::string>{11, std::string(1900, 'x')}));
  const auto forward = scan(trans.get());
  EXPECT_EQ(forward, (std::vector<std::pair<TnxRefNr, std::int32_t>>{
                         {refs[0], 0}, {refs[1], 11}, {refs[2], 2}, {refs[3], 3}}));
  const auto backward = scan(trans.get(), true);
  // The backward walk, reversed, must give exactly the forward order, so the moved record is
  // visited once, at its home position.
  EXPECT_TRUE(std::equal(forward.begin(), forward.end(), backward.rbegin(), backward.rend()));
  std::uint32_t recNo = 0;
  EXPECT_EQ(engine()->RecNoGet(trans.get(), refs[1], nullptr, recNo, false), 0);
  EXPECT_EQ(recNo, 2u);
  EXPECT_EQ(count(trans.get()), 4u);
  // The body is no record of its own.
  std::vector<std::uint8_t> r = record(5, "body");
  // The body's heap reference is not a RefNr of any record, so updating or deleting through it
  // fails with 15412.
  expectFails(15412, [&] { engine()->UpdateRecord(trans.get(), static_cast<TnxRefNr>(body), r.data(), nullptr); });
  expectFails(15412, [&] { engine()->DeleteRecord(trans.get(), static_cast<TnxRefNr>(body)); });
  // Growing again replaces the body; the old record comes back to the caller.
  std::vector<std::uint8_t> grown = record(12, std::string(1950, 'y')), old = buffer();
  // The old buffer receives the record as it was before this update, including its RefNr field.
  engine()->UpdateRecord(trans.get(), refs[1], grown.data(), old.data());
  EXPECT_EQ(key(old.data()), 11);
  EXPECT_EQ(refField(old.data()), refs[1]);
  trans->Commit();
  EXPECT_EQ(checkFile(), "");
  // Shrinking moves the record home again.
  TnxOwned<TestTransaction> second(newTransaction());
  update(second.get(), refs[1], 13, "small");
  // Once the record fits at home again, its segment no longer carries the reference flag 4.
  EXPECT_NE(segment(second.get(), static_cast<TnxHeapRef>(refs[1]))[0] & 4, 4);
  EXPECT_EQ(read(second.get(), refs[1]).second, "small");
  engine()->DeleteRecord(second.get(), refs[0]);
  EXPECT_EQ(scan(second.get()).size(), 3u);
  second->Commit();
  EXPECT_EQ(checkFile(), "");
}

// Within a read run the engine keeps the home block it read last; every
// read must still give what a fresh fetch gives after another transaction's
// changes and commit, the reader's own changes, a nested level rolled back
// and a record that moved out of the block.
TEST_F(VariableRecordTest, ReadRunSeesEveryChangeToTheBlockItKeeps) {
  std::vector<TnxRefNr> refs;
  {
    TnxOwned<TestTransaction> setup(newTransaction());
    for (int i = 0; i < 3; ++i) refs.push_back(add(setup.get(), i, "v" + std::to_string(i)));
    setup->Commit();
  }
  for (TnxRefNr r : refs) ASSERT_EQ(nxHeapRefBlock(static_cast<TnxHeapRef>(r)), nxHeapRefBlock(static_cast<TnxHeapRef>(refs[0])));
  using Seen = std::pair<std::int32_t, std::string>;
  TnxOwned<TestTransaction> reader(newTransaction()), writer(newTransaction());
  // The read run is held in an optional so it can be ended before the reader commits. While it
  // exists, the engine may reuse the home block it read last.
  std::optional<TnxReadRun> run(std::in_place, static_cast<const TnxBaseRecordEngine*>(engine()), nullptr);
  struct Step {
    const char* what;
    std::function<void()> change;
    TnxBaseTransaction* who;  // the transaction that reads
    std::size_t record;
    Seen expected;
  };
  // Steps run in order and each one builds on the state the previous ones left. The reader sees
  // the writer's change only after the commit, and the nested rollback brings refs[2] back to its
  // outer value.
  const Step steps[] = {
      {"first read", [] {}, reader.get(), 0, {0, "v0"}},
      {"another transaction changes the block", [&] { update(writer.get(), refs[1], 10, "w1"); }, reader.get(), 1,
       {1, "v1"}},
      {"the writer reads its own change", [] {}, writer.get(), 1, {10, "w1"}},
      {"the reader again", [] {}, reader.get(), 1, {1, "v1"}},
      {"the change is committed", [&] { writer->Commit(); }, reader.get(), 1, {10, "w1"}},
      {"the reader changes the block itself", [&] { update(reader.get(), refs[0], 20, "r0"); }, reader.get(), 0,
       {20, "r0"}},
      {"a nested level changes it again", [&] {
         reader->StartNested(false);
         update(reader.get(), refs[2], 30, "n2");
       }, reader.get(), 2, {30, "n2"}},
      {"the nested level is rolled back", [&] {
         reader->Rollback();
         engine()->Rollback(reader.get());
       }, reader.get(), 2, {2, "v2"}},
      {"the record moves to another block", [&] { update(reader.get(), refs[1], 40, std::string(1900, 'm')); },
       reader.get(), 1, {40, std::string(1900, 'm')}},
      {"its neighbour still reads from home", [] {}, reader.get(), 0, {20, "r0"}},
  };
  for (const Step& s : steps) {
    s.change();
    EXPECT_EQ(read(s.who, refs[s.record]), s.expected) << s.what;
  }
  // Ends the read run before the commit, so nothing the engine keeps from the run outlives the
  // transaction's changes.
  run.reset();
  reader->Commit();
  EXPECT_EQ(checkFile(), "");
}

TEST_F(VariableRecordTest, DeletingAMovedRecordFreesItsBody) {
  TnxOwned<TestTransaction> trans(newTransaction());
  std::vector<TnxRefNr> refs;
  for (int i = 0; i < 4; ++i) refs.push_back(add(trans.get(), i, std::string(900, 'q')));
  update(trans.get(), refs[2], 2, std::string(1990, 'z'));
  // The body's heap reference follows the flag byte of the 9-byte forward reference left at home.
  const TnxHeapRef body = nxseGetU64(segment(trans.get(), static_cast<TnxHeapRef>(refs[2])).data() + 1);
  engine()->DeleteRecord(trans.get(), refs[2]);
  // Deleting the record must also free its body, so pinning the body segment now throws.
  EXPECT_THROW(segment(trans.get(), body), EnxBaseException);
  expectFails(15493, [&] { read(trans.get(), refs[2]); });
  EXPECT_EQ(count(trans.get()), 3u);
  trans->Commit();
  EXPECT_EQ(checkFile(), "");
}

TEST_F(VariableRecordTest, NeighboursRecordNumbersAndResumedWalks) {
  TnxOwned<TestTransaction> trans(newTransaction());
  std::vector<TnxRefNr> refs;
  // Several data blocks.
  for (int i = 0; i < 30; ++i) refs.push_back(add(trans.get(), i, std::string(300, 'k')));
  // Thirty 300-character records span more than one data block, so the walks and record numbers
  // below cross block boundaries.
  ASSERT_NE(nxHeapRefBlock(static_cast<TnxHeapRef>(refs[0])), nxHeapRefBlock(static_cast<TnxHeapRef>(refs[29])));
  TnxRefNr next = 0;
  // A start of 0 means "before the first record". A nullptr buffer asks only for the RefNr.
  engine()->ReadNextRecord(trans.get(), 0, next, nullptr);
  EXPECT_EQ(next, refs[0]);
  std::vector<std::uint8_t> r = buffer();
  engine()->ReadNextRecord(trans.get(), refs[12], next, r.data());
  EXPECT_EQ(next, refs[13]);
  EXPECT_EQ(key(r.data()), 13);
  // ReadPrevRecord from 0 starts past the end, so it returns the last record.
  engine()->ReadPrevRecord(trans.get(), 0, next, nullptr);
  EXPECT_EQ(next, refs[29]);
  // Past the last record the result is 0.
  engine()->ReadNextRecord(trans.get(), refs[29], next, nullptr);
  EXPECT_EQ(next, 0);

  TnxCallbackFilterDescriptor descriptor(nullptr, &evenKeys);
  TnxOwned<TnxCallbackFilterEngine> filter(platform::create<TnxCallbackFilterEngine>(&descriptor, nullptr));
  filter->SetActive(true);
  std::uint32_t recNo = 0;
  // With false, numbering counts forward: refs[2] is the third record. With true it counts from
  // the end: 30 - 2 = 28.
  EXPECT_EQ(engine()->RecNoGet(trans.get(), refs[2], nullptr, recNo, false), 0);
  EXPECT_EQ(recNo, 3u);
  EXPECT_EQ(engine()->RecNoGet(trans.get(), refs[2], nullptr, recNo, true), 0);
  EXPECT_EQ(recNo, 28u);
  // refs[3] has the odd key 3, so the filter rejects it and its record number is refused with
  // 8709.
  EXPECT_EQ(engine()->RecNoGet(trans.get(), refs[3], filter.get(), recNo, false), 8709);
  // Under the filter, the even keys 0, 2, …, 20 come before or at refs[20]. That is 11 records, so
  // refs[20] has record number 11.
  EXPECT_EQ(engine()->RecNoGet(trans.get(), refs[20], filter.get(), recNo, false), 0);
  EXPECT_EQ(recNo, 11u);
  // A RefNr 1000 past refs[20] names no record and gives 8706.
  EXPECT_EQ(engine()->RecNoGet(trans.get(), refs[20] + 1000, nullptr, recNo, false), 8706);
  TnxRefNr found = 0;
  // RecNoSet is the inverse of RecNoGet: filtered record number 11 finds refs[20] again.
  EXPECT_EQ(engine()->RecNoSet(trans.get(), 11, found, filter.get(), false), 0);
  EXPECT_EQ(found, refs[20]);
  EXPECT_EQ(engine()->RecNoSet(trans.get(), 1, found, nullptr, true), 0);
  EXPECT_EQ(found, refs[29]);
  // Only 30 records exist, so number 31 gives 8706 and clears found to 0.
  EXPECT_EQ(engine()->RecNoSet(trans.get(), 31, found, nullptr, false), 8706);
  EXPECT_EQ(found, 0);

  // A walk that stops on the fifth record leaves its position there; the
  // next one with aKeepPosition goes on with the sixth.
  TnxRefNr position = 0;
  int seen = 0;
  auto stopAtFifth = [&](void*, TnxRefNr, PnxRecordBuffer) { return ++seen == 5 ? rirStop : rirContinue; };
  // The callback returns rirStop on the fifth call, so the position is left on refs[4] (key 4).
  engine()->Iterate(trans.get(), position, nullptr, stopAtFifth, nullptr, nullptr, false, false);
  EXPECT_EQ(position, refs[4]);
  std::vector<std::int32_t> keys;
  // The second walk passes true for aKeepPosition and uses the even-key filter. It starts after
  // refs[4], skips key 5, takes keys 6 and 8 and stops after the second.
  engine()->Iterate(
      trans.get(), position, nullptr,
      [&](void*, TnxRefNr, PnxRecordBuffer aRecord) {
        keys.push_back(key(aRecord));
        return keys.size() == 2 ? rirStop : rirContinue;
      },
      nullptr, filter.get(), true, false);
  EXPECT_EQ(keys, (std::vector<std::int32_t>{6, 8}));
  trans->Commit();
}

// The engine belongs to the open table, which every session reads at once:
// a walk, read or record count that starts while another walk is at a
// record (here within its iterator) must leave that record as it was
// handed out.
TEST_F(VariableRecordTest, AWalkInsideAnotherLeavesItsRecordAlone) {
  TnxOwned<TestTransaction> trans(newTransaction());
  std::vector<TnxRefNr> refs;
  for (int i = 0; i < 30; ++i) refs.push_back(add(trans.get(), i, std::string(300, 'w')));
  TnxCallbackFilterDescriptor descriptor(nullptr, &evenKeys);
  TnxOwned<TnxCallbackFilterEngine> filter(platform::create<TnxCallbackFilterEngine>(&descriptor, nullptr));
  filter->SetActive(true);
  // Runs once with the engine's own record buffer (data nullptr) and once with the test's buffer,
  // so both ways of handing out records are covered.
  for (const bool copied : {false, true}) {
    std::vector<std::uint8_t> own = buffer();
    PnxRecordBuffer data = copied ? own.data() : nullptr;
    TnxRefNr refNr = 0;
    std::int32_t expected = 0;
    engine()->Iterate(
        trans.get(), refNr, &data,
        [&](void*, TnxRefNr, PnxRecordBuffer aRecord) {
          // Full nested walk, read, single-record iterate and filtered RecNoGet while the outer
          // walk is parked on a record. None of them may overwrite the record the outer iterator
          // holds.
          EXPECT_EQ(scan(trans.get()).size(), refs.size());
          engine()->ReadRecord(trans.get(), refs.back(), nullptr);
          engine()->ReadRecordForIterate(
              trans.get(), refs.back(), nullptr, [](void*, TnxRefNr, PnxRecordBuffer) { return rirContinue; },
              nullptr, nullptr);
          std::uint32_t recNo = 0;
          // The last record has key 29, which is odd, so the filtered lookup is refused. It still
          // runs its own walk inside the outer one.
          EXPECT_EQ(engine()->RecNoGet(trans.get(), refs.back(), filter.get(), recNo, false), 8709);
          EXPECT_EQ(key(aRecord), expected);
          EXPECT_EQ(key(data), expected);
          ++expected;
          return rirContinue;
        },
        nullptr, nullptr, false, false);
    EXPECT_EQ(expected, 30);
    // After the walk, data must be back to what the caller passed: the test's buffer, or nullptr
    // when the engine used its own.
    EXPECT_EQ(data, copied ? own.data() : nullptr);  // a walk's own buffer is not handed out beyond it
  }
  // The same rule for ReadRecordForIterate nested inside itself: the inner read of refs[1] must
  // leave refs[0]'s record (key 0) unchanged.
  engine()->ReadRecordForIterate(
      trans.get(), refs[0], nullptr,
      [&](void*, TnxRefNr, PnxRecordBuffer aRecord) {
        engine()->ReadRecordForIterate(
            trans.get(), refs[1], nullptr, [](void*, TnxRefNr, PnxRecordBuffer) { return rirContinue; }, nullptr,
            nullptr);
        EXPECT_EQ(key(aRecord), 0);
        return rirContinue;
      },
      nullptr, nullptr);
  trans->Commit();
}

TEST_F(VariableRecordTest, EmptyTable) {
  TnxOwned<TestTransaction> trans(newTransaction());
  EXPECT_TRUE(scan(trans.get()).empty());
  // next and found start at 5 so the checks prove that the calls really wrote 0 into them.
  TnxRefNr next = 5;
  engine()->ReadNextRecord(trans.get(), 0, next, nullptr);
  EXPECT_EQ(next, 0);
  TnxRefNr found = 5;
  EXPECT_EQ(engine()->RecNoSet(trans.get(), 1, found, nullptr, false), 8706);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(count(trans.get()), 0u);
  trans->Rollback();
}

// Random add, grow, shrink and delete against a map of RefNr to record,
// with commits, a rolled-back batch, record numbers and a reopen.
TEST_F(VariableRecordTest, ModelOfRandomTraffic) {
  table();
  // Fixed seed, so the same sequence of operations runs every time.
  std::mt19937 random(2024);
  std::map<TnxRefNr, std::pair<std::int32_t, std::string>> model;
  auto randomText = [&]() {
    const std::uint32_t kind = random() % 10;
    // 6 in 10 texts are under 60 characters, 3 in 10 are 100 to 999, and 1 in 10 is 1500 to 1999.
    // The longest ones are large enough to force forward references, like the 1900-character
    // updates above.
    const std::size_t n = kind < 6 ? random() % 60 : kind < 9 ? 100 + random() % 900 : 1500 + random() % 500;
    return std::string(n, static_cast<char>('a' + random() % 26));
  };
  auto verify = [&](TnxBaseTransaction* aTrans) {
    ASSERT_EQ(count(aTrans), model.size());
    const auto walked = scan(aTrans);
    ASSERT_EQ(walked.size(), model.size());
    std::map<TnxRefNr, std::int32_t> seen(walked.begin(), walked.end());
    // The walk gives a RefNr once per visit. If a record were visited twice, the map would be
    // smaller than the walk and this check would fail.
    ASSERT_EQ(seen.size(), model.size());  // every record once
    for (const auto& [refNr, value] : model) {
      ASSERT_EQ(read(aTrans, refNr), value);
      ASSERT_EQ(seen.at(refNr), value.first);
    }
    for (int k = 0; k < 5 && !walked.empty(); ++k) {
      const std::uint32_t i = random() % walked.size();
      std::uint32_t recNo = 0;
      ASSERT_EQ(engine()->RecNoGet(aTrans, walked[i].first, nullptr, recNo, false), 0);
      // For the record at walk index i, the forward record number is i + 1 and the backward one is
      // size - i. RecNoSet of i + 1 must find the same RefNr.
      ASSERT_EQ(recNo, i + 1);
      ASSERT_EQ(engine()->RecNoGet(aTrans, walked[i].first, nullptr, recNo, true), 0);
      ASSERT_EQ(recNo, walked.size() - i);
      TnxRefNr found = 0;
      ASSERT_EQ(engine()->RecNoSet(aTrans, i + 1, found, nullptr, false), 0);
      ASSERT_EQ(found, walked[i].first);
    }
  };
  std::int32_t nextKey = 0;
  for (int batch = 0; batch < 12; ++batch) {
    TnxOwned<TestTransaction> trans(newTransaction());
    const auto saved = model;
    // Batches 3 and 8 are rolled back, and the model is reset to its copy from before the batch.
    const bool rollBack = batch % 5 == 3;
    for (int op = 0; op < 150; ++op) {
      const std::uint32_t what = random() % 10;
      // 4 in 10 operations add a record, 4 in 10 update one and 2 in 10 delete one. An empty model
      // always adds.
      if (model.empty() || what < 4) {
        const std::string text = randomText();
        const std::int32_t key = nextKey++;
        model[add(trans.get(), key, text)] = {key, text};
      } else {
        auto it = model.begin();
        std::advance(it, random() % model.size());
        if (what < 8) {
          const std::string text = randomText();
          const std::int32_t key = nextKey++;
          update(trans.get(), it->first, key, text);
          it->second = {key, text};
        } else {
          engine()->DeleteRecord(trans.get(), it->first);
          model.erase(it);
        }
      }
    }
    verify(trans.get());
    if (rollBack) {
      trans->Rollback();
      engine()->Rollback(trans.get());
      model = saved;
    } else {
      trans->Commit();
    }
    ASSERT_EQ(checkFile(), "") << "batch " << batch;
  }
  // Closing and reopening the file checks that the committed state, read back from disk, still
  // matches the model.
  closeAll();
  tables_.clear();
  openExisting();
  TnxOwned<TestTransaction> trans(newTransaction());
  verify(trans.get());
  trans->Commit();
}

// A transaction several times the cache: its copies are parked while it
// runs and its commit writes them in runs of neighbouring blocks. Nested
// levels rolled back and committed on top, a whole transaction rolled back,
// and the file read again from disk must all give the model's records.
TEST_F(VariableRecordTest, TransactionBeyondTheCacheMatchesAModel) {
  // A small temp store and memory limit make the transaction's copies spill out of the cache. The
  // assert after the nested levels checks that the temp storage wrote something.
  manager_->SetTempStoreSize(64);
  manager_->SetMaxRAM(1);
  table();
  auto* temp = platform::objectAs<TnxChunkedTempStorage>(manager_->TempStore());
  ASSERT_NE(temp, nullptr);
  std::mt19937 random(11);
  std::map<TnxRefNr, std::pair<std::int32_t, std::string>> model;
  std::int32_t nextKey = 0;
  auto randomText = [&]() { return std::string(100 + random() % 1800, static_cast<char>('a' + random() % 26)); };
  // Adds, updates and deletes inside aTrans, on aModel.
  auto traffic = [&](TnxBaseTransaction* aTrans, auto& aModel, int aAdds, int aChanges) {
    for (int i = 0; i < aAdds; ++i) {
      const std::string text = randomText();
      const std::int32_t k = nextKey++;
      aModel[add(aTrans, k, text)] = {k, text};
    }
    for (int i = 0; i < aChanges && !aModel.empty(); ++i) {
      auto it = aModel.begin();
      std::advance(it, random() % aModel.size());
      if (i % 2 == 0) {
        const std::string text = randomText();
        const std::int32_t k = nextKey++;
        update(aTrans, it->first, k, text);
        it->second = {k, text};
      } else {
        engine()->DeleteRecord(aTrans, it->first);
        aModel.erase(it);
      }
    }
  };
  auto verify = [&](TnxBaseTransaction* aTrans) {
    ASSERT_EQ(count(aTrans), model.size());
    const auto walked = scan(aTrans);
    ASSERT_EQ(walked.size(), model.size());
    for (const auto& [refNr, value] : model) ASSERT_EQ(read(aTrans, refNr), value);
  };
  // The data file of the table; the commit's writes to it are counted below.
  const std::string path = "/db/t.nx1";
  {
    TnxOwned<TestTransaction> trans(newTransaction());
    traffic(trans.get(), model, 1500, 200);
    trans->StartNested(false);
    // The nested level works on a copy, so the model never sees changes that are rolled back.
    auto undone = model;
    traffic(trans.get(), undone, 300, 200);
    trans->Rollback();
    engine()->Rollback(trans.get());
    trans->StartNested(false);
    traffic(trans.get(), model, 300, 200);
    // This Commit closes the second nested level only. The outer transaction is still open for
    // verify and for its own Commit below.
    trans->Commit();
    verify(trans.get());
    ASSERT_GT(temp->TotalWritten(), 0) << "the transaction stayed within the cache";
    // Clears the recorded file writes so that only the outer commit's writes are counted.
    fs_.clearRecords();
    trans->Commit();
  }
  std::size_t runs = 0;
  // A write longer than one block stored neighbouring blocks together.
  for (const auto& w : fs_.writes())
    if (w.path == path && w.count > kBlock) ++runs;
  EXPECT_GT(runs, 0u) << "no block written together with its neighbours";
  ASSERT_EQ(checkFile(), "");
  {
    TnxOwned<TestTransaction> trans(newTransaction());
    // The whole transaction is rolled back, so the next verify must still match the model from
    // before it.
    auto dropped = model;
    traffic(trans.get(), dropped, 1500, 200);
    trans->Rollback();
    engine()->Rollback(trans.get());
  }
  {
    TnxOwned<TestTransaction> trans(newTransaction());
    verify(trans.get());
    trans->Commit();
  }
  closeAll();
  tables_.clear();
  openExisting(path);
  TnxOwned<TestTransaction> trans(newTransaction());
  verify(trans.get());
  trans->Commit();
  ASSERT_EQ(checkFile(), "");
}

// The record count lives in the file header, and the heap's management and
// data blocks stay pinned, which a transaction keeps between adds and
// deletes: through random nested levels against a model, each level's
// changes must land in that level's copy, so a rolled-back level takes them
// back and a committed one hands them to its parent.
TEST_F(VariableRecordTest, RecordsAndCountFollowNestedLevelsAgainstAModel) {
  table();
  std::mt19937 random(45);
  // Record number and contents; the heap keeps the blocks it fills between
  // adds, so contents are checked at every level boundary too.
  std::vector<std::pair<TnxRefNr, std::pair<std::int32_t, std::string>>> live;
  // Stack of live lists, one for each open nested level, taken when the level started. A rollback
  // restores the top entry.
  std::vector<decltype(live)> levels;  // live when each open nested level began
  TnxOwned<TestTransaction> trans(newTransaction());
  std::int32_t nextKey = 0;
  auto expectContents = [&](int aOp) {
    for (const auto& [refNr, value] : live) ASSERT_EQ(read(trans.get(), refNr), value) << "op " << aOp;
  };
  for (int op = 0; op < 600; ++op) {
    const std::uint32_t what = random() % 12;
    // Out of 12 draws: 0 to 4 add, 5 and 6 delete, 7 and 8 open a level (at most 4 deep), 9
    // commits a level, and the rest roll one back. When a branch's condition fails, the draw falls
    // through to a later branch; with no open level it does nothing.
    if (what < 5 || live.empty()) {
      const std::int32_t key = nextKey++;
      const std::string text(random() % 40, static_cast<char>('a' + key % 26));
      live.push_back({add(trans.get(), key, text), {key, text}});
    } else if (what < 7) {
      const std::size_t i = random() % live.size();
      engine()->DeleteRecord(trans.get(), live[i].first);
      live.erase(live.begin() + static_cast<std::ptrdiff_t>(i));
    } else if (what < 9 && levels.size() < 4) {
      trans->StartNested(false);
      levels.push_back(live);
    } else if (what < 10 && !levels.empty()) {
      trans->Commit();
      levels.pop_back();
      expectContents(op);
    } else if (!levels.empty()) {
      trans->Rollback();
      engine()->Rollback(trans.get());
      live = levels.back();
      levels.pop_back();
      expectContents(op);
    }
    // The record count is read from the file header after every operation, so it must track each
    // level's adds and deletes.
    ASSERT_EQ(count(trans.get()), live.size()) << "op " << op;
  }
  // Commits the levels still open, so everything lands in the outer transaction before its own
  // Commit.
  while (!levels.empty()) {
    trans->Commit();
    levels.pop_back();
    ASSERT_EQ(count(trans.get()), live.size());
  }
  expectContents(600);
  const auto walked = scan(trans.get());
  ASSERT_EQ(walked.size(), live.size());
  trans->Commit();
  ASSERT_EQ(checkFile(), "");

  // Another transaction then writes the file: a snapshot taken before sees
  // the first one's count, a reader after sees both.
  TnxOwned<SnapshotReader> snapshot(platform::create<SnapshotReader>(manager_));
  ASSERT_EQ(count(snapshot.get()), live.size());
  TnxOwned<TestTransaction> second(newTransaction());
  TnxOwned<TestTransaction> reader(newTransaction());
  for (int i = 0; i < 20; ++i) add(second.get(), nextKey++, "second");
  EXPECT_EQ(count(second.get()), live.size() + 20);
  // reader started before second committed. It sees the old count until that commit and the new
  // count afterwards.
  EXPECT_EQ(count(reader.get()), live.size());
  second->Commit();
  EXPECT_EQ(count(snapshot.get()), live.size());
  EXPECT_EQ(count(reader.get()), live.size() + 20);
  reader->Commit();

  // A transaction dropped without commit or rollback gives its count back.
  {
    TnxOwned<TestTransaction> dropped(newTransaction());
    for (int i = 0; i < 5; ++i) add(dropped.get(), nextKey++, "dropped");
    EXPECT_EQ(count(dropped.get()), live.size() + 25);
  }
  // dropped was destroyed without Commit or Rollback. Rolling back the engine with nullptr gives
  // its 5 adds back, so the count is live + 20 + 1 after last's add.
  engine()->Rollback(nullptr);
  TnxOwned<TestTransaction> last(newTransaction());
  add(last.get(), nextKey++, "last");
  EXPECT_EQ(count(last.get()), live.size() + 21);
  last->Commit();
  ASSERT_EQ(checkFile(), "");
  closeAll();
  tables_.clear();
  openExisting();
  TnxOwned<TestTransaction> check(newTransaction());
  EXPECT_EQ(count(check.get()), live.size() + 21);
  check->Commit();
}

TEST_F(VariableRecordTest, RecordsNoSegmentCanHoldAreRefused) {
  // 4092 usable bytes: the block size rule admits records up to 4067 bytes,
  // a heap segment holds at most 4052.
  createTable(newVariableDictionary({{nxtByteArray, 4056}}, nullptr));
  // The byte-array field is 4056 bytes and breRecordLength is 4060. That is within the block size
  // rule but beyond what one heap segment holds.
  ASSERT_EQ(engine()->breRecordLength, 4060);
  TnxOwned<TestTransaction> trans(newTransaction());
  std::vector<std::uint8_t> r(4064, 7);
  TnxRefNr refNr = 0;
  expectFailsWith(15495, "Maximum record size has been exceeded",
                  [&] { engine()->AddRecord(trans.get(), refNr, r.data()); });
  // The refused add leaves refNr at 0 and the record count at 0.
  EXPECT_EQ(refNr, 0);
  EXPECT_EQ(count(trans.get()), 0u);
  trans->Commit();
  EXPECT_EQ(checkFile(), "");

  // A compressed record that grows past the limit stays as it was.
  closeAll();
  tables_.clear();
  createTable(newVariableDictionary({{nxtRefNr, 0}, {nxtInt32, 0}, {nxtNullString, 4045}}));
  TnxOwned<TestTransaction> second(newTransaction());
  const TnxRefNr small = add(second.get(), 1, "small");
  std::vector<std::uint8_t> huge = record(2, std::string(4045, 'h'));
  // The grown record is refused with 15495, and the stored record keeps its old text.
  expectFails(15495, [&] { engine()->UpdateRecord(second.get(), small, huge.data(), nullptr); });
  EXPECT_EQ(read(second.get(), small).second, "small");
  second->Commit();
}

TEST_F(VariableRecordTest, DescriptorChecks) {
  TnxOwned<TnxServerDataDict> dict(newVariableDictionary({{nxtInt32, 0}}));
  EXPECT_NO_THROW(TnxVariableRecordEngine::CheckEngineDescriptor(dict.get()));
  platform::objectAs<TnxHeapRecordDescriptor>(dict->RecordDescriptor())->RemoveHeapDescriptor();
  // Removing the heap descriptor makes the check fail. A record descriptor of the plain kind added
  // afterwards fails with the other message.
  expectFailsWith(10004, "A HeapDescriptor is required", [&] { TnxVariableRecordEngine::CheckEngineDescriptor(dict.get()); });
  dict->AddRecordDescriptor()->SetRecordEngine(u"Variable");
  expectFailsWith(10004, "Record descriptor must be a TnxHeapRecordDescriptor",
                  [&] { TnxVariableRecordEngine::CheckEngineDescriptor(dict.get()); });
  // Too long for 64 KB blocks; a long record raises the block size.
  TnxOwned<TnxServerDataDict> huge(newVariableDictionary({{nxtByteArray, 65536 - 30}}));
  // A record of 65536 - 30 bytes does not fit even in 64 KB blocks. A 5000-byte record makes the
  // check raise the file's block size to nxbs8k.
  expectFails(15495, [&] { TnxVariableRecordEngine::CheckEngineDescriptor(huge.get()); });
  TnxOwned<TnxServerDataDict> big(newVariableDictionary({{nxtByteArray, 5000}}));
  TnxVariableRecordEngine::CheckEngineDescriptor(big.get());
  EXPECT_EQ(big->FilesDescriptor()->Files(0)->BlockSize(), nxbs8k);
  expectFailsWith(12289, "ReplaceAllRecords is not supported by TnxVariableRecordEngine",
                  [&] { engine()->ReplaceAllRecords(nullptr, [](PnxRecordBuffer) { return TnxResult{0}; }); });
}

TEST_F(VariableRecordTest, RecoveryWalkReadsRawBlocks) {
  TnxOwned<TestTransaction> trans(newTransaction());
  std::vector<TnxRefNr> refs;
  for (int i = 0; i < 4; ++i) refs.push_back(add(trans.get(), i, std::string(900, 'r')));
  update(trans.get(), refs[3], 33, std::string(1800, 's'));  // moves to a body
  trans->Commit();
  const std::vector<std::uint8_t> d = disk();
  const std::uint32_t usable = engine()->breDataFile->fiBlockSizeBytes();
  std::multiset<std::int32_t> keys;
  // Reads the raw file block by block, starting at block 1, to treat it as recovery would.
  for (std::size_t n = 1; n * 4096 < d.size(); ++n) {
    std::vector<std::uint8_t> raw(d.begin() + static_cast<std::ptrdiff_t>(n * 4096),
                                  d.begin() + static_cast<std::ptrdiff_t>((n + 1) * 4096));
    // Blocks whose recover ID, stored just after the usable bytes, is not this engine's are
    // skipped.
    if (nxseGetI32(raw.data() + usable) != engine()->GetRecoverID()) continue;
    PnxRecordBuffer data = nullptr;
    engine()->RecoverIterate(raw.data(), static_cast<TnxBlockNumber>(n), &data,
                             [&](void*, TnxRefNr aRefNr, PnxRecordBuffer aRecord) {
                               // Recovered records come without a RefNr.
                               EXPECT_EQ(aRefNr, 0);
                               keys.insert(key(aRecord));
                               return rirContinue;
                             },
                             nullptr);
    // A block asked for under another number yields nothing.
    EXPECT_EQ(engine()->RecoverIterate(raw.data(), static_cast<TnxBlockNumber>(n + 1), &data,
                                       [&](void*, TnxRefNr, PnxRecordBuffer) {
                                         ADD_FAILURE() << "record from a misplaced block";
                                         return rirStop;
                                       },
                                       nullptr),
              rirContinue);
  }
  // Key 33 appears once, so the moved record is recovered from its body and its forward reference
  // at home yields nothing.
  EXPECT_EQ(keys, (std::multiset<std::int32_t>{0, 1, 2, 33}));
}

TEST_F(VariableRecordTest, DamagedSegmentsAndChainsGiveClearErrors) {
  TnxOwned<TestTransaction> setup(newTransaction());
  std::vector<TnxRefNr> refs;
  for (int i = 0; i < 4; ++i) refs.push_back(add(setup.get(), i, std::string(900, 'd')));
  update(setup.get(), refs[1], 11, std::string(1900, 'e'));  // a forward reference
  setup->Commit();
  const TnxHeapRef home1 = static_cast<TnxHeapRef>(refs[1]), home2 = static_cast<TnxHeapRef>(refs[2]);
  struct Case {
    const char* what;
    TnxHeapRef ref;
    std::function<void(std::uint8_t*, std::uint16_t)> change;
    TnxRefNr read;
  };
  // Each case damages one segment through patch inside its own transaction. The last case has no
  // change function and instead clears bit 1 on refs[1]'s body.
  const Case cases[] = {
      {"reference to itself", home1, [&](std::uint8_t* p, std::uint16_t) { nxsePutU64(p + 1, home1); }, refs[1]},
      {"reference of 10 bytes", home2, [](std::uint8_t* p, std::uint16_t) { p[0] = 4; }, refs[2]},
      {"zero reference", home1, [](std::uint8_t* p, std::uint16_t) { nxsePutU64(p + 1, 0); }, refs[1]},
      {"unknown flags", home2, [](std::uint8_t* p, std::uint16_t) { p[0] |= 0x40; }, refs[2]},
      {"raw record too short", home2, [](std::uint8_t* p, std::uint16_t) { p[0] = 2; }, refs[2]},
      {"padding count of 0", home2, [](std::uint8_t* p, std::uint16_t n) {
         p[0] = 8;
         p[n - 1] = 0;
       }, refs[2]},
      {"body without its moved flag", 0, nullptr, refs[1]},
  };
  // Both a direct read and a full walk must fail with 8962 for every damage. The rollback then
  // brings back the good segment for the next case.
  for (const Case& c : cases) {
    TnxOwned<TestTransaction> trans(newTransaction());
    if (c.change) {
      patch(trans.get(), c.ref, c.change);
    } else {
      const TnxHeapRef body = nxseGetU64(segment(trans.get(), home1).data() + 1);
      patch(trans.get(), body, [](std::uint8_t* p, std::uint16_t) { p[0] &= ~1; });
    }
    expectFails(8962, [&] { read(trans.get(), c.read); }, c.what);
    expectFails(8962, [&] { scan(trans.get()); }, c.what);
    trans->Rollback();
    engine()->Rollback(trans.get());
  }
  // A reference to a second reference: one level only.
  {
    TnxOwned<TestTransaction> trans(newTransaction());
    // refs[2]'s segment is turned into a reference to refs[1], which is itself a reference. The
    // heap reference is written first and then the flag byte is set to 4.
    patch(trans.get(), home2, [&](std::uint8_t* p, std::uint16_t) { nxsePutU64(p + 1, home1); });
    patch(trans.get(), home2, [](std::uint8_t* p, std::uint16_t) { p[0] = 4; });
    expectFails(8962, [&] { read(trans.get(), refs[2]); }, "chain of references");
    trans->Rollback();
    engine()->Rollback(trans.get());
  }
  // A data block chain that loops, and one that leaves the file.
  const TnxBlockNumber first = nxHeapRefBlock(home1);
  // The first data block's next link (offset 16) is pointed at itself, which makes a loop, and
  // then at block 100000, which makes a link that leaves the file.
  for (TnxBlockNumber link : {first, TnxBlockNumber{100000}}) {
    TnxOwned<TestTransaction> trans(newTransaction());
    {
      PnxBlock block = nullptr;
      TnxPinnedBlock blockPin([&](TnxReleaseMethod& r) {
        return engine()->reHeapEngine->ReadBlockHeap(trans.get(), first, true, r);
      });
      block = blockPin.Block();
      // The edit goes through a writable pin inside trans, so the rollback below undoes it.
      nxsePutU32(block + 16, link);
      blockPin.Release();
    }
    expectFails(8962, [&] { scan(trans.get()); }, "data chain");
    std::uint32_t recNo = 0;
    // RefNr 99 names no record, so RecNoGet follows the whole damaged chain and must fail too.
    expectFails(8962, [&] { engine()->RecNoGet(trans.get(), 99, nullptr, recNo, false); }, "data chain");
    trans->Rollback();
    engine()->Rollback(trans.get());
  }
  // The table is intact afterwards.
  TnxOwned<TestTransaction> trans(newTransaction());
  EXPECT_EQ(scan(trans.get()).size(), 4u);
  trans->Rollback();
}

// One changed link of the data block chain on disk: a full walk in the
// direction that follows it refuses the table instead of losing the records
// past the damage.
TEST_F(VariableRecordTest, DamagedChainLinksAreRefusedOnAFullWalk) {
  std::vector<TnxBlockNumber> blocks;  // data blocks in chain order
  {
    TnxOwned<TestTransaction> trans(newTransaction());
    // Random letters instead of one repeated letter; the ASSERT_GE below needs the 16 records to
    // fill at least four data blocks.
    std::mt19937 random(7);
    for (int i = 0; i < 16; ++i) {
      std::string text(900, ' ');
      for (char& c : text) c = static_cast<char>('a' + random() % 26);
      const TnxBlockNumber block = nxHeapRefBlock(static_cast<TnxHeapRef>(add(trans.get(), i, text)));
      // A new block is recorded only when a record lands in a block other than the previous one,
      // so blocks lists the data blocks in the order the adds filled them.
      if (blocks.empty() || blocks.back() != block) blocks.push_back(block);
    }
    trans->Commit();
  }
  ASSERT_GE(blocks.size(), 4u);
  closeAll();
  tables_.clear();
  const std::vector<std::uint8_t> good = disk();
  const TnxBlockNumber b1 = blocks[0], b2 = blocks[1], b3 = blocks[2], last = blocks.back();
  // Byte offsets of the next and previous links inside a data block.
  constexpr std::uint32_t kNext = 16, kPrev = 20;
  struct Case {
    const char* what;
    TnxBlockNumber block;
    std::uint32_t offset;
    TnxBlockNumber value;
    bool backward;
    const char* message;
  };
  const Case cases[] = {
      {"next link cut", b1, kNext, 0, false, "holds"},
      {"next link skipping a block", b1, kNext, b3, false, "Data block"},
      {"next link back to the first block", b2, kNext, b1, false, "Data block"},
      {"last block's next link to the first", last, kNext, b1, false, "Data block"},
      {"previous link cut", last, kPrev, 0, true, "holds"},
      {"previous link skipping a block", b3, kPrev, b1, true, "Data block"},
      {"first block's previous link to the last", b1, kPrev, last, true, "Data block"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> bad = good;
    // Changes one link in a copy of the good file image. Each case starts again from the good
    // image.
    nxsePutU32(bad.data() + std::size_t{c.block} * 4096 + c.offset, c.value);
    putDisk(bad);
    openExisting();
    TnxOwned<TestTransaction> trans(newTransaction());
    // A cut link gives a message containing "holds". A link to the wrong block gives one
    // containing "Data block".
    expectFailsWith(8962, c.message, [&] { scan(trans.get(), c.backward); });
    // Record numbers count along the same walk.
    TnxRefNr refNr = 0;
    // Record number 1000 is past all 16 records, so RecNoSet walks the whole chain in the same
    // direction and meets the same damage.
    expectFails(8962, [&] {
      engine()->RecNoSet(trans.get(), 1000, refNr, nullptr, c.backward);
    }, c.what);
    trans->Rollback();
    closeAll();
    tables_.clear();
  }
  // With the good image back, both walk directions find all 16 records again.
  putDisk(good);
  openExisting();
  TnxOwned<TestTransaction> trans(newTransaction());
  EXPECT_EQ(scan(trans.get()).size(), 16u);
  EXPECT_EQ(scan(trans.get(), true).size(), 16u);
  trans->Rollback();
}

TEST_F(VariableRecordTest, FileCheckerSeesDamagedRecordChains) {
  TnxOwned<TestTransaction> trans(newTransaction());
  std::vector<TnxRefNr> refs;
  for (int i = 0; i < 4; ++i) refs.push_back(add(trans.get(), i, std::string(900, 'c')));
  update(trans.get(), refs[0], 10, std::string(1900, 'g'));  // a forward reference
  trans->Commit();
  ASSERT_EQ(checkFile(), "");
  const std::vector<std::uint8_t> good = disk();
  const std::uint32_t usable = engine()->breDataFile->fiBlockSizeBytes();
  // Offset of a segment's payload inside the file.
  auto payloadAt = [&](TnxHeapRef aRef) {
    const std::size_t block = std::size_t{nxHeapRefBlock(aRef)} * 4096;
    // The slot directory sits below the last 6 usable bytes, 2 bytes per slot, indexed by the low
    // 16 bits of the heap reference. Each entry gives the offset of a segment.
    const std::uint16_t entry = nxseGetU16(good.data() + block + usable - 6 - 2 * (aRef & 0xFFFF));
    // The payload starts 2 bytes after the entry's offset.
    return block + entry + 2;
  };
  const std::size_t reference = payloadAt(static_cast<TnxHeapRef>(refs[0]));
  const TnxHeapRef body = nxseGetU64(good.data() + reference + 1);
  struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> change;
    const char* report;
  };
  const Case cases[] = {
      {"back link", [&](std::vector<std::uint8_t>& d) { nxsePutU32(d.data() + nxHeapRefBlock(body) * 4096 + 20, 0); },
       "links back"},
      {"reference to a record", [&](std::vector<std::uint8_t>& d) {
         nxsePutU64(d.data() + reference + 1, static_cast<TnxHeapRef>(refs[1]));
       }, "not a moved record"},
      {"moved record without reference", [&](std::vector<std::uint8_t>& d) { d[reference] = 2; },
       "named by no reference"},
      {"chain loop", [&](std::vector<std::uint8_t>& d) {
         nxsePutU32(d.data() + nxHeapRefBlock(body) * 4096 + 16, nxHeapRefBlock(static_cast<TnxHeapRef>(refs[0])));
       }, "reached as record data"},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> d = good;
    c.change(d);
    putDisk(d);
    const std::string report = checkFile();
    EXPECT_NE(report.find(c.report), std::string::npos) << c.what << ": " << report;
    putDisk(good);
  }
}

}  // namespace
