/*
 * Exercises filter descriptors and filter engines against a small in-memory dictionary: how
 * descriptors are written to and read back from streams, how the registry builds engines, the
 * callback and SQL engines, and hubs that combine several engines or descriptors. The fixture
 * initializes the utility, dictionary and three filter-engine units in order and finalizes them in
 * reverse. It also builds a fields descriptor with Id, Name and Doc, and exposes it as the fields
 * source that every engine reads records through. Helpers assemble raw stream bytes and real
 * record buffers for the tests. The global SqlFilterStatementClass is reset after each test, so
 * only tests that assign it can build SQL engines.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "nxllBde.h"
#include "nxsdTestSupport.h"
#include "nxllException.h"
#include "nxllStreams.h"
#include "nxllUtils.h"
#include "nxsdDataDictionary.h"
#include "nxsdFilterDescriptorBase.h"
#include "nxsdFilterEngineBase.h"
#include "nxsdFilterEngineCallback.h"
#include "nxsdFilterEngineHub.h"
#include "nxsdFilterEngineSQL.h"
#include "plString.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Owner of the fields: a writable dictionary of the current version.
class FilterTestDictionary : public TnxDictionaryItem {
  // The class info is declared here and implemented by PL_CLASS_INFO_IMPL outside the anonymous
  // namespace further down, the same as for the other two local classes.
  PL_CLASS_INFO_DECL()
 public:
  FilterTestDictionary() : TnxDictionaryItem(nullptr) {}
  bool IsDataDictionary() const override { return true; }
  // Pre-increments, so the first ID handed out by a fresh dictionary is 1.
  std::int32_t NextItemID() override { return ++nextID; }
  std::int32_t DictionaryVersion() const override { return 4; }
  std::int32_t nextID = 0;
};

// A filter kind that has a descriptor but no registered engine.
class TnxOrphanFilterDescriptor : public TnxBaseFilterDescriptor {
  // Its class table binds descriptor functions only, so CreateFor finds no engine for it; the
  // registry test expects the missing engine to be named "TnxOrphanFilterEngine".
  PL_CLASS_INFO_DECL()
};

// Stands in for the SQL engine's statement: "Id > 10", and raises for Id 13.
class TestSqlStatement : public TnxBaseSqlFilterStatement {
  PL_CLASS_INFO_DECL()
 public:
  // Throws before any column is resolved, so "bad syntax" fails during CreateFor with the
  // statement's own exception and message.
  TestSqlStatement(const TnxIntfPtr<InxFieldsSource>& aSource, const nxString& aText)
      : TnxBaseSqlFilterStatement(aSource, aText) {
    if (aText == u"bad syntax") throw EnxBaseException(nxErrNotSupported, u"Syntax error");
    TnxFieldType type{};
    std::int32_t size = 0, dec = 0;
    TnxLocaleDescriptor* locale = nullptr;
    // Written as "ID" while the field is "Id"; column resolution ignores case, as the column-hook
    // cases with "name" show. The type, size, decimals and locale outputs are not kept.
    idColumn = ResolveFilterColumn(u"ID", type, size, dec, locale);
  }
  // Shared by every instance and every test, so a test resets it to 0 before it counts
  // evaluations.
  static inline int evaluations = 0;
  std::int32_t idColumn;
  // Exposed for the column-hook tests.
  using TnxBaseSqlFilterStatement::GetFilterColumnValue;
  using TnxBaseSqlFilterStatement::ResolveFilterColumn;

 protected:
  // Id 5 returns false, Id 11 returns true, and Id 13 throws; the SQL engine test expects that
  // record to be rejected while later records are still judged.
  bool EvaluateFilter() override {
    ++evaluations;
    const std::int32_t id = GetFilterColumnValue(idColumn).toInt32();
    if (id == 13) throw EnxBaseException(nxErrNotSupported, u"division by zero");
    return id > 10;
  }
};

}  // namespace

// These three implementations bind the local classes into the class registry by name. Only the
// orphan descriptor and the statement get function tables, which lets CreateFromStream and
// CreateFor look them up.
PL_CLASS_INFO_IMPL(FilterTestDictionary, TnxDictionaryItem, "FilterTestDictionary", nullptr)
PL_CLASS_INFO_IMPL_TABLE(TnxOrphanFilterDescriptor, TnxBaseFilterDescriptor, "TnxOrphanFilterDescriptor", nullptr,
                         platform::bindClassTable(nxFilterDescriptorFuncs<TnxOrphanFilterDescriptor>))
PL_CLASS_INFO_IMPL_TABLE(TestSqlStatement, TnxBaseSqlFilterStatement, "TestSqlStatement", nullptr,
                         platform::bindClassTable(nxSqlFilterStatementFuncs<TestSqlStatement>))

namespace {

using nxsdtest::expectCode;

// The text a returned code left pending on this thread.
nxString pendingText(TnxResult aCode) { return EnxBaseException(aCode).Message(); }

// Copies exactly Size() bytes starting at Memory(), whatever the stream's current position is.
Bytes streamBytes(TnxMemoryStream& aStream) {
  const auto* p = static_cast<const std::uint8_t*>(aStream.Memory());
  return Bytes(p, p + aStream.Size());
}

// Appends the raw characters with no length prefix and no terminator.
void put(Bytes& b, const std::string& aText) { b.insert(b.end(), aText.begin(), aText.end()); }
// Appends the four bytes of v in host byte order, as memcpy copies them.
void put32(Bytes& b, std::int32_t v) {
  std::uint8_t raw[4];
  std::memcpy(raw, &v, 4);
  b.insert(b.end(), raw, raw + 4);
}
// Writes a one-byte length and then the name. The cast keeps only the low 8 bits of the size, so
// names must be shorter than 256 characters.
Bytes header(const std::string& aName) {
  Bytes b{static_cast<std::uint8_t>(aName.size())};
  put(b, aName);
  return b;
}

// An empty byte list leaves the stream empty. Rewinding to 0 matters because WriteBuffer leaves
// the position at the end, and CreateFromStream would otherwise read nothing.
TnxResult readDescriptor(const Bytes& aBytes, TnxBaseFilterDescriptor*& aFilter) {
  TnxMemoryStream stream;
  if (!aBytes.empty()) stream.WriteBuffer(aBytes.data(), static_cast<std::int32_t>(aBytes.size()));
  stream.SetPosition(0);
  return TnxBaseFilterDescriptor::CreateFromStream(stream, aFilter);
}

template <class T>
using FilterOwned = TnxOwned<T>;

// Passes records whose Id (read through the fields source) exceeds the cookie.
struct Threshold {
  // The fields source the callback uses to read Id out of a raw record buffer.
  InxFieldsSource* source;
  std::int32_t limit;
  // Counts every callback invocation, so a test can show when an inactive engine skips the
  // callback.
  int calls = 0;
};
// With limit 10, a record with Id 5 returns false and one with Id 20 returns true. A failed lookup
// or a null Id returns false. The value is copied out with memcpy instead of being read through a
// cast pointer.
bool idAboveLimit(void* aCookie, const void* aBuffer) {
  auto* t = static_cast<Threshold*>(aCookie);
  ++t->calls;
  std::uint16_t type = 0, size = 0, codePage = 0;
  bool isNull = true;
  const void* value = nullptr;
  if (!t->source->GetFieldForFilter(0, "Id", aBuffer, type, size, isNull, value, codePage) || isNull) return false;
  std::int32_t id;
  std::memcpy(&id, value, 4);
  return id > t->limit;
}
// The cookie must point to an int, which counts calls; every record is rejected.
bool rejectAll(void* aCookie, const void*) {
  ++*static_cast<int*>(aCookie);
  return false;
}
// Same cookie contract as rejectAll, but every record passes.
bool passAll(void* aCookie, const void*) {
  ++*static_cast<int*>(aCookie);
  return true;
}

class FilterTest : public ::testing::Test {
 protected:
  FilterTestDictionary dd;
  TnxFieldsDescriptor* fields = nullptr;
  TnxIntfPtr<InxFieldsSource> source;
  // Holds every record buffer for the whole test. Moving the inner vectors as the outer one grows
  // keeps their heap storage, so pointers already returned by record() stay valid.
  std::vector<std::vector<std::uint8_t>> records;

  void SetUp() override {
    // Initialization order here is the reverse of the finalization order in TearDown.
    nxllUtilsInitialize();
    nxsdDataDictionaryInitialize(std::span<const nxString>());
    nxsdFilterEngineCallbackInitialize();
    nxsdFilterEngineSQLInitialize();
    nxsdFilterEngineHubInitialize();
    // Created with the dictionary as owner, but freed explicitly in TearDown.
    fields = platform::create<TnxFieldsDescriptor>(&dd);
    // Field order sets the indexes the tests rely on: Id 0, Name 1, Doc 2.
    fields->AddField(u"Id", u"", nxtInt32, 10, 0, false);
    fields->AddField(u"Name", u"", nxtShortString, 10, 0, false);
    fields->AddField(u"Doc", u"", nxtBlob, 0, 0, false);
    source = nxSupports<InxFieldsSource>(fields);
  }
  void TearDown() override {
    // Clears the global statement class that some tests set, so the next test starts with none,
    // which SqlEngineNeedsTheSqlEngine asserts. The interface is released before the fields
    // descriptor behind it is freed.
    SqlFilterStatementClass = nullptr;
    source.reset();
    platform::TObject::free(fields);
    nxsdFilterEngineHubFinalize();
    nxsdFilterEngineSQLFinalize();
    nxsdFilterEngineCallbackFinalize();
    nxsdDataDictionaryFinalize();
    nxllUtilsFinalize();
  }
  // A record with the given Id (Name "n").
  const void* record(std::int32_t aId) {
    // The buffer is sized by RecordLength and zero-filled; InitRecord then prepares it before the
    // two field values are set.
    records.emplace_back(static_cast<std::size_t>(fields->RecordLength()), 0);
    void* r = records.back().data();
    fields->InitRecord(r);
    fields->fsdSetFieldByIndexAsVariant(r, 0, platform::Variant(aId));
    fields->fsdSetFieldByIndexAsVariant(r, 1, platform::Variant(nxString(u"n")));
    return r;
  }
  // The descriptor lives on the stack and dies at return while the engine lives on, so CreateFor
  // must take the callback and cookie from it. The caller owns the returned engine.
  TnxBaseFilterEngine* callbackEngine(TnxFilterCallback aCallback, void* aCookie) {
    TnxCallbackFilterDescriptor d(aCookie, aCallback);
    return TnxBaseFilterEngine::CreateFor(&d, source);
  }
};

// --------------------------------------------------------------- descriptor stream

TEST_F(FilterTest, SqlDescriptorWritesClassNameHeaderAndUtf16Body) {
  // Expected layout: the class-name header, format byte 2 for UTF-16, an int32 character count of
  // 4, then each UTF-16 unit low byte first. For example, é gives 0xE9 then 0x00.
  TnxSqlFilterDescriptor d(u"Id>\u00E9");
  TnxMemoryStream stream;
  EXPECT_EQ(d.WriteToStream(stream, 47501), 0);
  Bytes expected = header("TnxSqlFilterDescriptor");
  expected.push_back(2);
  put32(expected, 4);
  for (char16_t c : std::u16string(u"Id>\u00E9")) {
    expected.push_back(static_cast<std::uint8_t>(c & 0xFF));
    expected.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  EXPECT_EQ(streamBytes(stream), expected);

  // Reading the expected bytes back must yield a descriptor of the same class with the same
  // expression.
  TnxBaseFilterDescriptor* back = nullptr;
  ASSERT_EQ(readDescriptor(expected, back), 0);
  FilterOwned<TnxBaseFilterDescriptor> owner(back);
  auto* sql = platform::objectAs<TnxSqlFilterDescriptor>(back);
  ASSERT_NE(sql, nullptr);
  EXPECT_EQ(sql->Expression(), u"Id>\u00E9");
}

// After the header, the body is a format byte (1 for 8-bit text, 2 for UTF-16), then an int32
// count of characters, then the text. In the UTF-16 case, a count of 1 reads the two bytes "y" and
// 0.
TEST_F(FilterTest, SqlBodyFormats) {
  struct Case {
    const char* what;
    Bytes body;
    TnxResult code;
    nxString text;
  };
  Bytes ansi{1};
  put32(ansi, 4);
  put(ansi, "x>=2");
  Bytes utf16{2};
  put32(utf16, 1);
  put(utf16, std::string("y\0", 2));
  Bytes empty{2};
  put32(empty, 0);
  Bytes badFormat{3};
  put32(badFormat, 0);
  // Only two of the four count bytes are present.
  Bytes shortCount{2, 1, 0};
  Bytes shortText{2};
  // Claims 5 characters but supplies 2.
  put32(shortText, 5);
  put(shortText, "ab");
  Bytes negative{1};
  put32(negative, -1);
  const Case cases[] = {
      {"8-bit text", ansi, 0, u"x>=2"},
      {"UTF-16 text", utf16, 0, u"y"},
      {"empty text", empty, 0, u""},
      {"format 3", badFormat, nxErrIncompatibleStream, {}},
      {"truncated count", shortCount, nxErrIncompatibleStream, {}},
      {"truncated text", shortText, nxErrIncompatibleStream, {}},
      {"negative count", negative, nxErrIncompatibleStream, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bytes = header("TnxSqlFilterDescriptor");
    bytes.insert(bytes.end(), c.body.begin(), c.body.end());
    // Starts as a non-null bogus pointer so the failure cases prove the reader writes nullptr
    // rather than leaving the old value.
    TnxBaseFilterDescriptor* d = reinterpret_cast<TnxBaseFilterDescriptor*>(&bytes);  // must be overwritten
    EXPECT_EQ(readDescriptor(bytes, d), c.code);
    // Takes ownership in both cases; on failure it holds nullptr.
    FilterOwned<TnxBaseFilterDescriptor> owner(d);
    if (c.code == 0) {
      ASSERT_NE(platform::objectAs<TnxSqlFilterDescriptor>(d), nullptr);
      EXPECT_EQ(static_cast<TnxSqlFilterDescriptor*>(d)->Expression(), c.text);
    } else {
      EXPECT_EQ(d, nullptr);
    }
  }
}

TEST_F(FilterTest, ReaderFindsNameWithDescriptorAppended) {
  // The name is lower-case and lacks the "Descriptor" suffix, yet it still resolves to
  // TnxSqlFilterDescriptor; the body is UTF-16 with zero characters.
  Bytes bytes = header("tnxsqlfilter");
  bytes.push_back(2);
  put32(bytes, 0);
  TnxBaseFilterDescriptor* d = nullptr;
  ASSERT_EQ(readDescriptor(bytes, d), 0);
  FilterOwned<TnxBaseFilterDescriptor> owner(d);
  EXPECT_EQ(d->className(), "TnxSqlFilterDescriptor");
}

TEST_F(FilterTest, ReaderRefusals) {
  struct Case {
    const char* what;
    Bytes bytes;
    TnxResult code;
    nxString text;
  };
  // The length byte says 5 but only 3 name bytes follow.
  Bytes shortName{5};
  put(shortName, "Tnx");
  Bytes missingFormat = header("TnxSqlFilterDescriptor");
  const Case cases[] = {
      {"empty stream", {}, nxErrInvalidParam, {}},
      {"short name", shortName, nxErrInvalidParam, {}},
      {"unknown class", header("TnxNoSuchFilter"), nxErrNotSupported,
       u"Filter descriptor not supported: TnxNoSuchFilter"},
      {"base class is not registered", header("TnxBaseFilterDescriptor"), nxErrNotSupported,
       u"Filter descriptor not supported: TnxBaseFilterDescriptor"},
      {"callback is not streamable", header("TnxCallbackFilterDescriptor"), nxErrNotSupported,
       u"TnxCallbackFilterDescriptor can not be created from a stream"},
      {"hub is not streamable", header("TnxFilterDescriptorHub"), nxErrNotSupported,
       u"TnxFilterDescriptorHub can not be created from a stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TnxBaseFilterDescriptor* d = nullptr;
    const TnxResult code = readDescriptor(c.bytes, d);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(d, nullptr);
    // Cases with no expected text check only the returned code.
    if (!c.text.empty()) {
      const nxString text = pendingText(code);
      EXPECT_NE(text.find(c.text), nxString::npos) << platform::toUtf8(text);
    }
  }
  // A missing format byte is the stream's own read error, still a code.
  TnxBaseFilterDescriptor* d = nullptr;
  // Only a non-zero code is required here, not a particular one.
  EXPECT_NE(readDescriptor(missingFormat, d), 0);
  EXPECT_EQ(d, nullptr);
}

// Neither descriptor kind can be serialized, and a refused write leaves the stream empty.
TEST_F(FilterTest, WriteToStreamUnsupportedForCallbackAndHub) {
  TnxCallbackFilterDescriptor callback(nullptr, nullptr);
  TnxFilterDescriptorHub hub;
  TnxMemoryStream stream;
  TnxResult code = callback.WriteToStream(stream, 47501);
  EXPECT_EQ(code, nxErrNotSupported);
  EXPECT_NE(pendingText(code).find(u"WriteToStream is not supported by TnxCallbackFilterDescriptor"), nxString::npos);
  code = hub.WriteToStream(stream, 47501);
  EXPECT_EQ(code, nxErrNotSupported);
  EXPECT_NE(pendingText(code).find(u"WriteToStream is not supported by TnxFilterDescriptorHub"), nxString::npos);
  EXPECT_EQ(stream.Size(), 0);
}

// --------------------------------------------------------------- engines

TEST_F(FilterTest, RegistryMakesEnginesAndRefusesUnknownOnes) {
  // The cookie reads Id through the fixture's own source, so the engine and the callback see the
  // same layout.
  Threshold t{source.get(), 10};
  FilterOwned<TnxBaseFilterEngine> e(callbackEngine(idAboveLimit, &t));
  EXPECT_EQ(e->className(), "TnxCallbackFilterEngine");
  EXPECT_FALSE(e->GetActive());
  EXPECT_EQ(e->FieldsSource().get(), source.get());

  // Only the descriptor is registered, so CreateFor throws the engine exception instead of
  // returning null.
  TnxOrphanFilterDescriptor orphan;
  expectCode<EnxBaseFilterEngineException>([&] { TnxBaseFilterEngine::CreateFor(&orphan, source); },
                                           nxErrUnsupportedSubEngine,
                                           u"Unknown Filter engine: \"TnxOrphanFilterEngine\"");
}

// While inactive, the engine reports remote evaluation and passes everything; once it is
// activated, evaluation is local. The three calls come from low, high and the MatchesKey check.
TEST_F(FilterTest, CallbackEngineJudgesRealRecords) {
  Threshold t{source.get(), 10};
  FilterOwned<TnxBaseFilterEngine> e(callbackEngine(idAboveLimit, &t));
  const void* low = record(5);
  const void* high = record(20);
  // Inactive: everything passes and the callback is not asked.
  EXPECT_TRUE(e->MatchesBuffer(low));
  EXPECT_EQ(t.calls, 0);
  EXPECT_TRUE(e->IsEvalRemote());
  // A null identifier targets the engine itself.
  ASSERT_EQ(e->ActivateFilter(nullptr), 0);
  EXPECT_TRUE(e->IsEvalLocal());
  EXPECT_FALSE(e->MatchesBuffer(low));
  EXPECT_TRUE(e->MatchesBuffer(high));
  EXPECT_TRUE(e->MatchesKey(high));
  EXPECT_EQ(t.calls, 3);
  // A null Id (the callback's rule) does not pass.
  void* nullId = const_cast<void*>(record(30));
  // Nulls field 0, which is Id, in a record whose Id would otherwise pass the limit of 10.
  fields->SetRecordFieldNull(0, nullId, true);
  EXPECT_FALSE(e->MatchesBuffer(nullId));

  // Duplicate keeps the callback, cookie and Active.
  FilterOwned<TnxBaseFilterEngine> copy(e->Duplicate(source));
  EXPECT_EQ(copy->className(), "TnxCallbackFilterEngine");
  EXPECT_TRUE(copy->GetActive());
  EXPECT_FALSE(copy->MatchesBuffer(low));
  EXPECT_TRUE(copy->MatchesBuffer(high));
}

// Even when active, a null callback lets every record through.
TEST_F(FilterTest, CallbackEngineWithoutCallbackPassesEverything) {
  FilterOwned<TnxBaseFilterEngine> e(callbackEngine(nullptr, nullptr));
  e->SetActive(true);
  EXPECT_TRUE(e->MatchesBuffer(record(1)));
}

// Each operation accepts the engine itself or null and refuses any other engine. e is kept raw
// because the final RemoveFilter frees it.
TEST_F(FilterTest, EngineOperationsOnForeignIdentifiers) {
  int calls = 0;
  FilterOwned<TnxBaseFilterEngine> other(callbackEngine(rejectAll, &calls));
  TnxBaseFilterEngine* e = callbackEngine(rejectAll, &calls);
  TnxBaseFilterEngine* var = e;
  EXPECT_EQ(e->ActivateFilter(other.get()), nxErrInvalidFilterHandle);
  EXPECT_FALSE(e->GetActive());
  EXPECT_EQ(e->ActivateFilter(e), 0);
  EXPECT_EQ(e->DeactivateFilter(other.get()), nxErrInvalidFilterHandle);
  EXPECT_TRUE(e->GetActive());
  EXPECT_EQ(e->DeactivateFilter(nullptr), 0);
  EXPECT_FALSE(e->GetActive());
  // A refused removal leaves the owner variable untouched.
  EXPECT_EQ(e->RemoveFilter(other.get(), var), nxErrInvalidFilterHandle);
  EXPECT_EQ(var, e);
  EXPECT_EQ(e->RemoveFilter(e, var), 0);  // frees e
  EXPECT_EQ(var, nullptr);
}

// --------------------------------------------------------------- hubs

TEST_F(FilterTest, EmptyHubPassesAndIsNotActive) {
  // Created with no members, so there is nothing for a null identifier to activate or deactivate.
  FilterOwned<TnxFilterEngineHub> hub(platform::create<TnxFilterEngineHub>(nullptr, source));
  EXPECT_TRUE(hub->MatchesBuffer(record(1)));
  EXPECT_FALSE(hub->GetActive());
  EXPECT_FALSE(hub->IsEvalLocal());
  EXPECT_FALSE(hub->IsEvalRemote());
  EXPECT_EQ(hub->ActivateFilter(nullptr), nxErrInvalidFilterHandle);
  EXPECT_EQ(hub->DeactivateFilter(nullptr), nxErrInvalidFilterHandle);
}

TEST_F(FilterTest, HubIsAConjunctionThatStopsAtTheFirstRejection) {
  int first = 0, second = 0;
  TnxBaseFilterEngine* a = callbackEngine(rejectAll, &first);
  TnxBaseFilterEngine* b = callbackEngine(passAll, &second);
  // The hub takes ownership of a and b and uses their fields source as its own.
  FilterOwned<TnxFilterEngineHub> hub(TnxFilterEngineHub::Create(a, b));
  EXPECT_EQ(hub->FieldsSource().get(), source.get());
  const void* r = record(1);
  EXPECT_TRUE(hub->MatchesBuffer(r));  // both inactive
  EXPECT_EQ(first + second, 0);

  // Activates only member b. The hub counts as active once any member is.
  EXPECT_EQ(hub->ActivateFilter(b), 0);
  EXPECT_FALSE(a->GetActive());
  EXPECT_TRUE(hub->GetActive());  // one active member is enough
  EXPECT_TRUE(hub->MatchesBuffer(r));
  EXPECT_EQ(second, 1);

  // Null activates every member; a rejects first, so b's counter stays at 1.
  EXPECT_EQ(hub->ActivateFilter(nullptr), 0);
  EXPECT_TRUE(a->GetActive());
  EXPECT_FALSE(hub->MatchesBuffer(r));
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);  // not asked after the first rejection

  EXPECT_EQ(hub->ActivateFilter(hub.get()), nxErrInvalidFilterHandle);  // the hub is never a target
  int unrelatedCalls = 0;
  FilterOwned<TnxBaseFilterEngine> unrelated(callbackEngine(passAll, &unrelatedCalls));
  EXPECT_EQ(hub->DeactivateFilter(unrelated.get()), nxErrInvalidFilterHandle);
  // Leaves only b active, and b passes every record.
  EXPECT_EQ(hub->DeactivateFilter(a), 0);
  EXPECT_TRUE(hub->MatchesBuffer(r));
}

// The owner variable follows the hub's size: three or two members keep the hub, one member
// replaces the hub with that member, and removing the last one sets it to null.
TEST_F(FilterTest, OwnerVariableCollapsesAsMembersAreRemoved) {
  int calls = 0;
  TnxBaseFilterEngine* a = callbackEngine(passAll, &calls);
  TnxBaseFilterEngine* b = callbackEngine(passAll, &calls);
  TnxBaseFilterEngine* c = callbackEngine(passAll, &calls);
  TnxBaseFilterEngine* var = TnxFilterEngineHub::Create(a, b);
  static_cast<TnxFilterEngineHub*>(var)->AddFilter(c);

  EXPECT_EQ(var->RemoveFilter(a, var), 0);  // three -> two: still the hub
  ASSERT_NE(platform::objectAs<TnxFilterEngineHub>(var), nullptr);
  EXPECT_EQ(static_cast<TnxFilterEngineHub*>(var)->FilterCount(), 2);
  EXPECT_EQ(var->RemoveFilter(b, var), 0);  // one left: it replaces the hub
  EXPECT_EQ(var, c);
  EXPECT_EQ(var->RemoveFilter(c, var), 0);
  EXPECT_EQ(var, nullptr);
}

TEST_F(FilterTest, HubRemovals) {
  int calls = 0;
  TnxBaseFilterEngine* a = callbackEngine(passAll, &calls);
  TnxBaseFilterEngine* b = callbackEngine(passAll, &calls);
  TnxBaseFilterEngine* c = callbackEngine(passAll, &calls);
  // A two-member hub whose second member is itself a hub holding b and c.
  TnxBaseFilterEngine* var = TnxFilterEngineHub::Create(a, TnxFilterEngineHub::Create(b, c));
  // Only the hub's own members are searched.
  EXPECT_EQ(var->RemoveFilter(c, var), nxErrInvalidFilterHandle);
  EXPECT_EQ(var->RemoveFilter(nullptr, var), nxErrInvalidFilterHandle);
  ASSERT_EQ(static_cast<TnxFilterEngineHub*>(var)->FilterCount(), 2);
  // Removing the last member of a hub without the others.
  EXPECT_EQ(var->RemoveFilter(a, var), 0);
  ASSERT_NE(platform::objectAs<TnxFilterEngineHub>(var), nullptr);
  EXPECT_EQ(static_cast<TnxFilterEngineHub*>(var)->FilterCount(), 2);  // the nested hub took its place
  EXPECT_EQ(static_cast<TnxFilterEngineHub*>(var)->fehGetFilter(0), b);
  // Removing the hub itself frees everything.
  EXPECT_EQ(var->RemoveFilter(var, var), 0);
  EXPECT_EQ(var, nullptr);

  // A single-member hub empties to nil.
  TnxFilterEngineHub* single = platform::create<TnxFilterEngineHub>(nullptr, source);
  TnxBaseFilterEngine* d = callbackEngine(passAll, &calls);
  single->AddFilter(d);
  var = single;
  EXPECT_EQ(var->RemoveFilter(d, var), 0);
  EXPECT_EQ(var, nullptr);
}

// The SQL descriptor is removed by index before CreateFor, so no statement class is needed. The
// remaining null-callback member passes everything, and the result depends only on the Id limit of
// 10.
TEST_F(FilterTest, HubDescriptorsAndCopies) {
  Threshold t{source.get(), 10};
  auto* desc = platform::create<TnxFilterDescriptorHub>();
  FilterOwned<TnxFilterDescriptorHub> owner(desc);
  desc->AddFilter(platform::create<TnxCallbackFilterDescriptor>(&t, idAboveLimit));
  desc->AddFilter(platform::create<TnxSqlFilterDescriptor>(u"ignored"));
  desc->RemoveFilter(1);
  desc->AddFilter(platform::create<TnxCallbackFilterDescriptor>(nullptr, nullptr));
  ASSERT_EQ(desc->FilterCount(), 2);

  FilterOwned<TnxBaseFilterEngine> hub(TnxBaseFilterEngine::CreateFor(desc, source));
  ASSERT_NE(platform::objectAs<TnxFilterEngineHub>(hub.get()), nullptr);
  auto* h = static_cast<TnxFilterEngineHub*>(hub.get());
  ASSERT_EQ(h->FilterCount(), 2);
  EXPECT_EQ(static_cast<TnxCallbackFilterEngine*>(h->fehGetFilter(0))->cbfeCookie, &t);
  EXPECT_EQ(h->ActivateFilter(nullptr), 0);
  // Id 3 fails the first member; Id 11 passes both.
  EXPECT_FALSE(h->MatchesBuffer(record(3)));
  EXPECT_TRUE(h->MatchesBuffer(record(11)));

  // CreateDescriptor rebuilds a hub descriptor whose members carry the same cookie and the same
  // null callback.
  FilterOwned<TnxBaseFilterDescriptor> back(h->CreateDescriptor());
  auto* backHub = platform::objectAs<TnxFilterDescriptorHub>(back.get());
  ASSERT_NE(backHub, nullptr);
  ASSERT_EQ(backHub->FilterCount(), 2);
  EXPECT_EQ(static_cast<TnxCallbackFilterDescriptor*>(backHub->fdhGetFilter(0))->cbfdCookie, &t);
  EXPECT_EQ(static_cast<TnxCallbackFilterDescriptor*>(backHub->fdhGetFilter(1))->cbfdCallback, nullptr);

  // The copy has its own member engines, keeps their Active state, and filters the same way.
  FilterOwned<TnxBaseFilterEngine> copy(h->Duplicate(source));
  auto* c = platform::objectAs<TnxFilterEngineHub>(copy.get());
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->FilterCount(), 2);
  EXPECT_NE(c->fehGetFilter(0), h->fehGetFilter(0));
  EXPECT_TRUE(c->fehGetFilter(0)->GetActive());
  EXPECT_FALSE(c->MatchesBuffer(record(3)));
}

TEST_F(FilterTest, HubFromDescriptorFreesMembersWhenOneFails) {
  auto* desc = platform::create<TnxFilterDescriptorHub>();
  FilterOwned<TnxFilterDescriptorHub> owner(desc);
  desc->AddFilter(platform::create<TnxCallbackFilterDescriptor>(nullptr, nullptr));
  // The second member has no engine, so CreateFor fails after the first member's engine has
  // already been built.
  desc->AddFilter(platform::create<TnxOrphanFilterDescriptor>());
  // The sanitizer build reports the first member if it leaked.
  expectCode<EnxBaseFilterEngineException>([&] { TnxBaseFilterEngine::CreateFor(desc, source); },
                                           nxErrUnsupportedSubEngine);
}

// --------------------------------------------------------------- SQL filters

TEST_F(FilterTest, SqlEngineNeedsTheSqlEngine) {
  // TearDown left the global statement class null, so CreateFor must throw instead of building an
  // engine.
  TnxSqlFilterDescriptor d(u"Id > 10");
  ASSERT_EQ(SqlFilterStatementClass, nullptr);
  expectCode<EnxSqlFilterEngineException>([&] { TnxBaseFilterEngine::CreateFor(&d, source); }, nxErrNotSupported,
                                          u"SQL Filters require SqlFilterStatementClass to be assigned");
}

TEST_F(FilterTest, SqlEngineEvaluatesThroughTheStatementClass) {
  // Routes SQL statements to the local test statement; TearDown clears it again.
  SqlFilterStatementClass = &TestSqlStatement::staticClassInfo();
  TnxSqlFilterDescriptor d(u"Id > 10");
  FilterOwned<TnxBaseFilterEngine> e(TnxBaseFilterEngine::CreateFor(&d, source));
  EXPECT_EQ(e->className(), "TnxSqlFilterEngine");
  TestSqlStatement::evaluations = 0;
  EXPECT_TRUE(e->MatchesBuffer(record(1)));  // inactive
  e->SetActive(true);
  // A null buffer passes without the statement being asked.
  EXPECT_TRUE(e->MatchesBuffer(nullptr));
  EXPECT_EQ(TestSqlStatement::evaluations, 0);
  EXPECT_FALSE(e->MatchesBuffer(record(1)));
  EXPECT_TRUE(e->MatchesBuffer(record(11)));
  // A failing evaluation rejects that record only.
  EXPECT_FALSE(e->MatchesBuffer(record(13)));
  EXPECT_TRUE(e->MatchesBuffer(record(14)));
  // The four evaluations are Ids 1, 11, 13 and 14. The inactive check and the null buffer are not
  // counted.
  EXPECT_EQ(TestSqlStatement::evaluations, 4);

  FilterOwned<TnxBaseFilterDescriptor> back(e->CreateDescriptor());
  EXPECT_EQ(static_cast<TnxSqlFilterDescriptor*>(back.get())->Expression(), u"Id > 10");
  FilterOwned<TnxBaseFilterEngine> copy(e->Duplicate(source));
  EXPECT_TRUE(copy->GetActive());
  EXPECT_FALSE(copy->MatchesBuffer(record(2)));

  // This statement's constructor throws, so the plain base exception propagates out of CreateFor
  // with its own message.
  TnxSqlFilterDescriptor bad(u"bad syntax");
  expectCode([&] { TnxBaseFilterEngine::CreateFor(&bad, source); }, nxErrNotSupported, u"Syntax error");
}

TEST_F(FilterTest, SqlColumnHooks) {
  // Built directly, without an engine, so its protected hooks can be called.
  FilterOwned<TestSqlStatement> s(platform::create<TestSqlStatement>(source, u"Id > 10"));
  struct Case {
    const char16_t* column;
    std::int32_t index;
    TnxFieldType type;
    std::int32_t size;
  };
  const Case cases[] = {
      {u"name", 1, nxtShortString, 10},
      {u"Id", 0, nxtInt32, 10},
      {u"Doc", -1, nxtBoolean, -7},  // BLOB: unreachable through a fields descriptor
      {u"Missing", -1, nxtBoolean, -7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.column));
    TnxFieldType type = nxtBoolean;
    std::int32_t size = -7, dec = -7;
    TnxLocaleDescriptor* locale = nullptr;
    EXPECT_EQ(s->ResolveFilterColumn(c.column, type, size, dec, locale), c.index);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(size, c.size);
  }
  // A column value is only available while a match is running and is cleared afterwards; Id 12
  // passes the "Id > 10" rule.
  EXPECT_TRUE(s->GetFilterColumnValue(0).isEmpty());  // no match running
  EXPECT_TRUE(s->MatchesBuffer(record(12)));
  EXPECT_TRUE(s->GetFilterColumnValue(0).isEmpty());  // cleared after the match
}

// --------------------------------------------------------------- debug info

TEST_F(FilterTest, DebugInfoNamesMembersAndSettings) {
  SqlFilterStatementClass = &TestSqlStatement::staticClassInfo();
  TnxFilterDescriptorHub hub;
  hub.AddFilter(platform::create<TnxSqlFilterDescriptor>(u"Id > 10"));
  hub.AddFilter(platform::create<TnxCallbackFilterDescriptor>(nullptr, nullptr));
  // The engine comes from the hub's first member, the SQL descriptor, so its debug info carries
  // the expression.
  FilterOwned<TnxBaseFilterEngine> engine(TnxBaseFilterEngine::CreateFor(hub.fdhGetFilter(0), source));

  auto* raw = platform::create<TnxExceptionDataContainer>(u"", nullptr, nullptr);
  TnxIntfPtr<InxExceptionDataContainer> container = nxSupports<InxExceptionDataContainer>(raw);
  // The hub writes at the top level and the engine writes under a nested "Engine" container; the
  // search below runs over the combined dump.
  hub.AddDebugInfo(container, false);
  engine->AddDebugInfo(container->AddContainer(u"Engine"), false);
  const nxString dump = container->ToString();
  for (const char16_t* expected : {u"Filters[0]", u"Filters[1]", u"TnxCallbackFilterDescriptor", u"Active",
                                   u"Expression", u"Id > 10"})
    EXPECT_NE(dump.find(expected), nxString::npos) << platform::toUtf8(expected) << "\n" << platform::toUtf8(dump);
  // With exactly two members, no third index appears.
  EXPECT_EQ(dump.find(u"Filters[2]"), nxString::npos);
}

TEST_F(FilterTest, EngineRefusesADescriptorOfAnotherKind) {
  TnxSqlFilterDescriptor sql(u"x");
  // Creating the callback engine directly with an SQL descriptor fails the descriptor-type
  // conversion.
  EXPECT_THROW(FilterOwned<TnxBaseFilterEngine>(platform::create<TnxCallbackFilterEngine>(&sql, source)),
               platform::ConvertError);
}

}  // namespace
