// The table cursor's operations on whole tables, and the database's add
// field, add index and drop index: on real tables of a folder on the fault
// file system (and an in-memory folder where a scope matters).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "nxllBaseCompressor.h"
#include "nxllStreams.h"
#include "nxsdDataDictionaryStorage.h"
#include "nxseSortEngineMerge.h"
#include "nxsrServerEngineCursorTestSupport.h"
#include "nxsrTimeoutHandling.h"
#include "nxTestWatchdog.h"
#include "plString.h"

namespace {

// Stores records as they are: the versioned record engine admits only the
// "Compressor" compression, for which the system ships no compressor.
class SchemaPassCompressor : public TnxBaseCompressor {
  // The class adds no members of its own; its compress and uncompress work comes from the function
  // table bound to its class info below, and SetUp registers that class info under kCompressType.
  PL_CLASS_INFO_DECL()
};
// Copies aSourceSize bytes unchanged and reports that same count as the compressed size, so a
// stored record is as long as the plain one; the last argument is ignored.
std::uint32_t schemaCompress(const void* aSource, void* aTarget, std::uint32_t aSourceSize, std::uint32_t) {
  std::memcpy(aTarget, aSource, aSourceSize);
  return aSourceSize;
}
// The inverse of schemaCompress: the stored bytes are the plain bytes, so copying aSourceSize of
// them back restores the record.
void schemaUncompress(const void* aSource, void* aTarget, std::uint32_t aSourceSize, std::uint32_t) {
  std::memcpy(aTarget, aSource, aSourceSize);
}
// The function pair the class table of SchemaPassCompressor is bound to; constexpr, so the table
// exists before any test registers the class.
constexpr TnxCompressorClassFuncs kSchemaPassFuncs{&schemaCompress, &schemaUncompress};

}  // namespace

// Ties the class info to kSchemaPassFuncs, so a record compression looked up through kCompressType
// runs the two pass-through copies.
PL_CLASS_INFO_IMPL_TABLE(SchemaPassCompressor, TnxBaseCompressor, "SchemaPassCompressor", nullptr,
                         platform::bindClassTable(kSchemaPassFuncs))

namespace {

// The compression type makeVersioned writes into each record compression descriptor; SetUp
// registers SchemaPassCompressor under this same number and TearDown removes it again.
constexpr std::uint8_t kCompressType = 1;
// Field numbers in the test records: ID is 0, Name is 1 and Grp is 2. Grp exists only in tables
// built from nxtest::cursorTestDictionary, so Make writes it only when asked.
constexpr std::int32_t kSchemaID = 0, kSchemaName = 1, kSchemaGrp = 2;

using Bytes = std::vector<std::uint8_t>;

// Makes aFields' record engine the versioned one (new fields allowed).
void makeVersioned(TnxBaseTableDescriptor* aTable) {
  // Adds a heap record descriptor to aTable and views it as TnxHeapRecordDescriptor, so the calls
  // below can set its engine, heap and compression.
  auto* record = platform::objectAs<TnxHeapRecordDescriptor>(
      aTable->AddRecordDescriptor(&TnxHeapRecordDescriptor::staticClassInfo()));
  // The versioned engine is the one stcAddField accepts; a table from nxtest::tableDictionary left
  // as built refuses an added field with nxErrNotSupported.
  record->SetRecordEngine(u"VariableVersioned");
  record->AddHeapDescriptor()->AddBlockHeapDescriptor();
  // The versioned engine takes only this compression engine, and the compress type on the next
  // line makes it use the pass-through compressor registered in SetUp.
  record->AddRecordCompressionDescriptor()->SetRecordCompressionEngine(u"Compressor");
  record->RecordCompressionDescriptor()->SetCompressType(kCompressType);
}

// "ID", "Name" in versioned records; aNested adds versioned nested tables
// of the same two fields.
TnxServerDataDict* versionedDictionary(const std::vector<nxString>& aNested = {}) {
  // The root table starts from the shared test dictionary with ID and Name and is then made
  // versioned like every nested table.
  TnxServerDataDict* dict = nxtest::tableDictionary();
  makeVersioned(dict);
  // Each nested table gets its own ID and Name and its own versioned record engine, so fields can
  // be added to a nested table too, as the nested add-field test does.
  for (const nxString& name : aNested) {
    TnxNestedTableDescriptor* nested = dict->TablesDescriptor()->AddTable(name);
    nested->FieldsDescriptor()->AddField(u"ID", u"", nxtInt32, 0, 0, false);
    nested->FieldsDescriptor()->AddField(u"Name", u"", nxtShortString, 20, 0, false);
    makeVersioned(nested);
  }
  // The caller owns the dictionary; Build takes it over in a TnxOwned.
  return dict;
}

// A stand-alone Int32 field descriptor, as callers pass them.
TnxFieldDescriptor* newField(const nxString& aName, bool aRequired = false) {
  // Made with a null owner, so the caller owns it and holds it in a TnxOwned; aRequired passes
  // through, and stcAddField refuses a required field.
  return platform::create<TnxFieldDescriptor>(nullptr, aName, u"", nxtInt32, 0, 0, aRequired);
}

// An index descriptor on one field, standing alone (as callers pass them).
class StandaloneIndex {
 public:
  // An index descriptor needs a dictionary to belong to, so holder_ keeps a whole test dictionary
  // alive for as long as this object and index_ points into it.
  StandaloneIndex(const nxString& aName, std::int32_t aField, TnxIndexDups aDups) {
    holder_.reset(nxtest::tableDictionary());
    TnxIndexDescriptor* index = holder_->EnsureIndicesDescriptor()->AddIndex(aName, 0, aDups, u"");
    // The key holds the single field numbered aField, e.g. kSchemaName for a Name index.
    platform::objectAs<TnxCompKeyDescriptor>(index->KeyDescriptor())->Add(aField);
    index_ = index;
  }
  // Valid only while this object lives, since holder_ owns the descriptor.
  TnxIndexDescriptor* get() const { return index_; }

 private:
  // Owns the dictionary the index sits in; freed with this object, which ends index_ too.
  TnxOwned<TnxServerDataDict> holder_;
  // Borrowed from holder_, never freed on its own.
  TnxIndexDescriptor* index_ = nullptr;
};

// Starts an engine on a disk folder or an in-memory folder, builds tables by name and opens
// cursors, with helpers that build, insert and read records in the three-field layout of
// kSchemaID, kSchemaName and kSchemaGrp.
class CursorSchemaTest : public nxtest::CursorTestBase {
 protected:
  void SetUp() override {
    // Registered before StartEngine so every versioned table the test builds or opens finds a
    // compressor for kCompressType.
    nxRegisterCompressor(kCompressType, &SchemaPassCompressor::staticClassInfo());
    // memory_ picks the folder: "#schema" in memory or "/data/db" on the fault file system; the
    // storage subclass sets memory_ before calling here.
    StartEngine(memory_ ? u"#schema" : u"/data/db");
  }
  // The name of a table of this storage: an in-memory folder holds
  // folder-wide temporary tables only.
  nxString N(const nxString& aName) const { return memory_ ? u"<" + aName + u">" : aName; }
  // The base teardown runs first, so tables close while their compressor is still registered; only
  // then is kCompressType unregistered.
  void TearDown() override {
    CursorTestBase::TearDown();
    nxRegisterCompressor(kCompressType, nullptr);
  }
  // Takes ownership of aDict and frees it after the build; the table gets the folder-wide
  // temporary scope in memory and persistence on disk, matching the name N gives it.
  void Build(const nxString& aName, TnxServerDataDict* aDict, TnxServerDatabase* aDb = nullptr) {
    TnxOwned<TnxServerDataDict> dict(aDict);
    ASSERT_EQ((aDb ? aDb : db_)->Folder()->sfTableBuild(false, N(aName), u"", false, dict.get(),
                                                         memory_ ? tsTempGlobal : tsPersistent),
              0)
        << platform::toUtf8(nxtest::pendingMessage());
  }
  // A cursor on aTable; aIndex empty: record order.
  TnxServerTableCursor* OpenOn(const nxString& aTable, const nxString& aIndex = u"",
                               TnxShareMode aShare = smShared, TnxServerDatabase* aDb = nullptr,
                               TnxOpenMode aMode = omReadWrite) {
    // The third argument is 0 here; the sort race test passes 10000 there as the deadline that
    // lets its writer wait for a content lock.
    TnxServerTableCursor* cursor = Open(aDb ? aDb : db_, aIndex, 0, aMode, aShare, N(aTable));
    // An empty aIndex switches the cursor to index number -1, so reads follow physical record
    // order rather than any index; a failed switch is reported but the cursor is still returned.
    if (cursor && aIndex.empty()) {
      EXPECT_EQ(cursor->SwitchToIndex(u"", -1, porFalse), 0);
    }
    return cursor;
  }
  // The field list of the table the cursor stands on, after any added fields.
  static TnxFieldsDescriptor* Fields(TnxServerTableCursor* aCursor) { return aCursor->Table()->FieldsDescriptor(); }
  // Builds a full record buffer from a cleared one: ID, Name as a length byte followed by its
  // characters, and Grp only when aGrp is 0 or more, so tables without Grp are left alone.
  static Bytes Make(TnxServerTableCursor* aCursor, std::int32_t aID, const std::string& aName,
                    std::int32_t aGrp = -1) {
    Bytes record = RecordOf(aCursor);
    aCursor->RecordBufferClear(record.data());
    TnxFieldsDescriptor* fields = Fields(aCursor);
    fields->SetRecordField(kSchemaID, record.data(), &aID);
    // One length byte plus the 20 characters declared for Name; callers pass names of at most 20
    // characters.
    std::uint8_t name[21] = {};
    name[0] = static_cast<std::uint8_t>(aName.size());
    std::memcpy(name + 1, aName.data(), aName.size());
    fields->SetRecordField(kSchemaName, record.data(), name);
    if (aGrp >= 0) fields->SetRecordField(kSchemaGrp, record.data(), &aGrp);
    return record;
  }
  // Inserts the record built by Make without a lock and returns the engine's result code, 0 on
  // success.
  static TnxResult Insert(TnxServerTableCursor* aCursor, std::int32_t aID, const std::string& aName,
                          std::int32_t aGrp = -1) {
    Bytes record = Make(aCursor, aID, aName, aGrp);
    return aCursor->RecordInsert(nxltNoLock, record.data(), nullptr);
  }
  // Reads an Int32 field of aRecord; when aNull is given it receives the field's null flag, and
  // value starts at 0 before the read.
  static std::int32_t IntOf(TnxServerTableCursor* aCursor, const Bytes& aRecord, std::int32_t aField,
                            bool* aNull = nullptr) {
    bool isNull = false;
    std::int32_t value = 0;
    Fields(aCursor)->GetRecordField(aField, aRecord.data(), isNull, &value);
    if (aNull) *aNull = isNull;
    return value;
  }
  // Reads Name straight from the buffer at the field's offset: the first byte is the length and
  // the characters follow, so the result holds exactly that many bytes.
  static std::string NameOf(TnxServerTableCursor* aCursor, const Bytes& aRecord) {
    const std::uint8_t* at = aRecord.data() + Fields(aCursor)->Fields(kSchemaName)->fdOffset;
    return std::string(reinterpret_cast<const char*>(at + 1), at[0]);
  }
  // The IDs the cursor shows from its beginning.
  static std::vector<std::int32_t> IDs(TnxServerTableCursor* aCursor) {
    // Moves to the beginning and reads until RecordGetNext returns non-zero, so a read error ends
    // the list just as the end of the table does.
    std::vector<std::int32_t> ids;
    Bytes record = RecordOf(aCursor);
    EXPECT_EQ(aCursor->SetToBegin(), 0);
    while (aCursor->RecordGetNext(nxltNoLock, record.data()) == 0) ids.push_back(IntOf(aCursor, record, kSchemaID));
    return ids;
  }
  // Uses a fresh cursor, so the list shows what the table holds and not the range, filter or
  // position of a cursor the test already has; the cursor is freed before returning.
  std::vector<std::int32_t> IDsOf(const nxString& aTable, const nxString& aIndex = u"") {
    TnxServerTableCursor* cursor = OpenOn(aTable, aIndex);
    std::vector<std::int32_t> ids = IDs(cursor);
    TnxAbstractServerObject::Free(cursor);
    return ids;
  }
  // aIndex is the index number inside the table's indices engine, e.g. 0 for ByID and 1 for ByGrp;
  // the call's result code is ignored, so the count stays 0 if it fails.
  static std::uint32_t KeyCount(TnxServerTableCursor* aCursor, std::int32_t aIndex) {
    std::uint32_t count = 0;
    aCursor->Table()->IndicesEngine()->biseGetIndex(aIndex)->GetKeyCount(nullptr, count);
    return count;
  }
  // Counts the records in the record engine itself, whatever range or filter the cursor has, which
  // is why DeleteRecordsDeletesOnlyWhatTheCursorShows reads it through a ranged cursor.
  static std::uint32_t RecordCount(TnxServerTableCursor* aCursor) {
    std::uint32_t count = 0;
    aCursor->Table()->RecordEngine()->GetRecordCount(nullptr, count);
    return count;
  }
  // The indexed table "it" (ID unique "ByID", Name, Grp with "ByGrp")
  // holding aIDs in that physical order; Grp = ID % 3.
  void BuildIndexed(const nxString& aName, const std::vector<std::int32_t>& aIDs) {
    // Built with the cursor test dictionary, then filled through a record-order cursor; ID 7, for
    // example, is stored with Name "n7" and Grp 1.
    Build(aName, nxtest::cursorTestDictionary());
    TnxServerTableCursor* cursor = OpenOn(aName);
    for (const std::int32_t id : aIDs) ASSERT_EQ(Insert(cursor, id, "n" + std::to_string(id), id % 3), 0);
    TnxAbstractServerObject::Free(cursor);
  }

  // True for an in-memory folder, where N wraps each table name in angle brackets.
  bool memory_ = false;
};

// The same on disk and in an in-memory folder.
class CursorSchemaStorageTest : public CursorSchemaTest, public ::testing::WithParamInterface<bool> {
 protected:
  // memory_ must be set before the base SetUp, because SetUp chooses the folder from it; false
  // runs the test on disk and true in memory.
  void SetUp() override {
    memory_ = GetParam();
    CursorSchemaTest::SetUp();
  }
};

// ---- Adding fields ---------------------------------------------------------------------------

TEST_F(CursorSchemaTest, AddFieldRefusalsChangeNothing) {
  // The table is versioned, so each refusal below comes from the field itself and not from the
  // record engine.
  Build(u"vt", versionedDictionary());
  // Opened exclusive, as the nested table test shows that an add field with other cursors on the
  // table fails with nxErrNoExclusiveAccess.
  TnxServerTableCursor* cursor = OpenOn(u"vt", u"", smExclusive);
  struct Row {
    const char* what;
    const char16_t* name;
    bool required;
    TnxResult code;
  } rows[] = {
      {"required field", u"Extra", true, nxErrNotSupported},
      {"name in use", u"Name", false, nxErrNameNotUnique},
      {"name in use, other case", u"id", false, nxErrNameNotUnique},
  };
  // The root dictionary whose CurrentID and read-only state show whether a refused add touched it.
  TnxServerDataDict* dict = cursor->Table()->Root()->Dictionary();
  for (const Row& row : rows) {
    // Taken before each attempt: an unchanged CurrentID afterwards shows the refusal used no new
    // descriptor ID.
    const std::int32_t id = dict->CurrentID();
    TnxOwned<TnxFieldDescriptor> field(newField(row.name, row.required));
    EXPECT_EQ(cursor->stcAddField(field.get()), row.code) << row.what;
    // Still ID and Name only, so nothing of the refused field remained.
    EXPECT_EQ(Fields(cursor)->FieldCount(), 2) << row.what;
    EXPECT_EQ(dict->CurrentID(), id) << row.what;
    // After the refusal the dictionary is back in its read-only state.
    EXPECT_TRUE(dict->ReadOnly()) << row.what;
  }
  // A record engine without versions takes no field.
  Build(u"st", nxtest::tableDictionary());
  TnxServerTableCursor* plain = OpenOn(u"st", u"", smExclusive);
  TnxOwned<TnxFieldDescriptor> field(newField(u"Extra"));
  // Same field as before, but this dictionary was never made versioned, so its record engine
  // refuses.
  EXPECT_EQ(plain->stcAddField(field.get()), nxErrNotSupported);
  EXPECT_EQ(Fields(plain)->FieldCount(), 2);
}

// The dictionary's level as an old table file has it: no writer sets it
// below 3, so the test reaches the member directly.
struct DictionaryVersionTag {
  using type = std::int32_t TnxDataDictionary::*;
  // Declared here, defined only inside DictionaryVersionAccess; the tag argument lets
  // argument-dependent lookup find it.
  friend type dictionaryVersion(DictionaryVersionTag);
};
// Explicit instantiation may name a member that is otherwise out of reach, so instantiating this
// template with a member pointer hands that pointer to the friend function.
template <typename Tag, typename Tag::type aMember>
struct DictionaryVersionAccess {
  // Returns the member pointer the template was instantiated with.
  friend typename Tag::type dictionaryVersion(Tag) { return aMember; }
};
// The instantiation that defines dictionaryVersion for DictionaryVersionTag with
// TnxDataDictionary::ddVersion.
template struct DictionaryVersionAccess<DictionaryVersionTag, &TnxDataDictionary::ddVersion>;

// Sets the root dictionary's level to 2 through the member pointer and checks it through
// Version(), so the test starts from the level of an old table file.
void downgradeToVersion2(TnxServerTableCursor* aCursor) {
  TnxServerDataDict* dict = aCursor->Table()->Root()->Dictionary();
  dict->*dictionaryVersion(DictionaryVersionTag{}) = 2;
  ASSERT_EQ(dict->Version(), 2);
}

// Each schema change below is refused with nxErrHigherTableLevel before the field or index itself
// is looked at.
TEST_F(CursorSchemaTest, AddFieldOnAVersionTwoDictionaryChangesNothing) {
  Build(u"v2", versionedDictionary());
  TnxServerTableCursor* cursor = OpenOn(u"v2", u"", smExclusive);
  downgradeToVersion2(cursor);
  TnxOwned<TnxFieldDescriptor> field(newField(u"Extra"));
  const std::int32_t id = cursor->Table()->Root()->Dictionary()->CurrentID();
  EXPECT_EQ(cursor->stcAddField(field.get()), nxErrHigherTableLevel);
  EXPECT_EQ(Fields(cursor)->FieldCount(), 2);
  // No descriptor ID was used up by the refused add.
  EXPECT_EQ(cursor->Table()->Root()->Dictionary()->CurrentID(), id);
  // The index operations ask for the same level.
  StandaloneIndex index(u"ByName", kSchemaName, idAll);
  // A valid new index on Name; the level check refuses it all the same.
  EXPECT_EQ(cursor->stcAddIndex(index.get(), false), nxErrHigherTableLevel);
  // An empty name with index number 0, so only the level check can produce the code.
  EXPECT_EQ(cursor->stcDropIndex(u"", 0), nxErrHigherTableLevel);
}

// Names F1 to F256; the first 255 must succeed, each failure printing its number and the pending
// message.
TEST_F(CursorSchemaTest, TheTwoHundredFiftySixthAddedFieldIsRefused) {
  Build(u"vt", versionedDictionary());
  TnxServerTableCursor* cursor = OpenOn(u"vt", u"", smExclusive);
  for (int i = 1; i <= 256; ++i) {
    TnxOwned<TnxFieldDescriptor> field(newField(u"F" + platform::fromUtf8(std::to_string(i))));
    const TnxResult result = cursor->stcAddField(field.get());
    if (i <= 255) {
      ASSERT_EQ(result, 0) << i << " " << platform::toUtf8(nxtest::pendingMessage());
    } else {
      EXPECT_EQ(result, nxErrTooManyFields);
    }
  }
  // 2 original fields + 255 added = 257; the 256th add left nothing behind.
  EXPECT_EQ(Fields(cursor)->FieldCount(), 2 + 255);
}

// Three records are written before the field exists, so they hold no value for it.
TEST_F(CursorSchemaTest, AddedFieldIsSeenByTheNextOpenAndOldRecordsHoldNull) {
  Build(u"vt", versionedDictionary());
  TnxServerTableCursor* cursor = OpenOn(u"vt");
  for (std::int32_t id = 1; id <= 3; ++id) ASSERT_EQ(Insert(cursor, id, "r" + std::to_string(id)), 0);
  // The cursor is freed before TableAddField, so no cursor of this database holds the table during
  // the change.
  TnxAbstractServerObject::Free(cursor);
  TnxOwned<TnxFieldDescriptor> field(newField(u"Extra"));
  // Taken before the change; a larger generation afterwards shows the database counted a structure
  // change.
  const std::int32_t generation = db_->StructureGeneration();
  ASSERT_EQ(db_->TableAddField(u"vt", u"", field.get()), 0) << platform::toUtf8(nxtest::pendingMessage());
  EXPECT_GT(db_->StructureGeneration(), generation);
  // Only a cursor opened after the change is checked for the new field.
  cursor = OpenOn(u"vt");
  ASSERT_EQ(Fields(cursor)->FieldCount(), 3);
  EXPECT_EQ(Fields(cursor)->Fields(2)->Name(), u"Extra");
  Bytes record = RecordOf(cursor);
  std::vector<std::int32_t> ids;
  ASSERT_EQ(cursor->SetToBegin(), 0);
  while (cursor->RecordGetNext(nxltNoLock, record.data()) == 0) {
    ids.push_back(IntOf(cursor, record, kSchemaID));
    // Field 2 is the added one; each of the three older records reads as null there.
    EXPECT_TRUE(Fields(cursor)->IsRecordFieldNull(2, record.data()));
  }
  EXPECT_EQ(ids, (std::vector<std::int32_t>{1, 2, 3}));
  // The new field takes values.
  Bytes added = Make(cursor, 4, "r4");
  const std::int32_t extra = 44;
  Fields(cursor)->SetRecordField(2, added.data(), &extra);
  ASSERT_EQ(cursor->RecordInsert(nxltNoLock, added.data(), nullptr), 0);
  // The new record was appended last in record order, so stepping back from the end reads it.
  ASSERT_EQ(cursor->SetToEnd(), 0);
  ASSERT_EQ(cursor->RecordGetPrior(nxltNoLock, record.data()), 0);
  EXPECT_EQ(IntOf(cursor, record, 2), 44);
}

// An in-memory database of its own; its table "<vt>" is versioned, yet TableAddField refuses with
// nxErrNotSupported.
TEST_F(CursorSchemaTest, AddFieldOnATemporaryTableIsRefused) {
  TnxAbstractDatabase* memory = nullptr;
  ASSERT_EQ(sessions_.front()->DatabaseOpen(memory, u"Path", u"#mem", nullptr, omReadWrite, smShared, 0), 0);
  auto* db = static_cast<TnxServerDatabase*>(memory);
  TnxOwned<TnxServerDataDict> dict(versionedDictionary());
  ASSERT_EQ(db->Folder()->sfTableBuild(false, u"<vt>", u"", false, dict.get(), tsTempGlobal), 0);
  TnxOwned<TnxFieldDescriptor> field(newField(u"Extra"));
  EXPECT_EQ(db->TableAddField(u"<vt>", u"", field.get()), nxErrNotSupported);
  // Opened after the refusal, the table still shows its two fields.
  TnxServerTableCursor* cursor = Open(db, u"", 0, omReadWrite, smShared, u"<vt>");
  EXPECT_EQ(Fields(cursor)->FieldCount(), 2);
}

TEST_F(CursorSchemaTest, AddFieldToANestedTableWaitsForEveryOtherCursorOfTheRoot) {
  // Nested table names take the form "root:nested", as in "qbnk:qzrecord" below.
  Build(u"qbnk", versionedDictionary({u"qzrecord"}));
  TnxServerDatabase* other = NewDatabase();
  // A cursor of another database on the root keeps the nested table's add field from getting
  // exclusive access.
  TnxServerTableCursor* reader = OpenOn(u"qbnk", u"", smShared, other);
  for (std::int32_t id = 1; id <= 3; ++id) ASSERT_EQ(Insert(reader, id, "q"), 0);
  TnxOwned<TnxFieldDescriptor> field(newField(u"Extra"));
  EXPECT_EQ(db_->TableAddField(u"qbnk:qzrecord", u"", field.get()), nxErrNoExclusiveAccess);
  // Nothing changed, and the other database's cursor reads on.
  EXPECT_EQ(reader->Table()->Root()->Dictionary()->TablesDescriptor()->Tables(0)->FieldsDescriptor()->FieldCount(), 2);
  EXPECT_EQ(IDs(reader), (std::vector<std::int32_t>{1, 2, 3}));
  TnxAbstractServerObject::Free(reader);
  // A transaction that read the root keeps its link after its cursor went;
  // one of the database itself would keep the root open too.
  ASSERT_EQ(other->TransactionStart(false, false), 0);
  reader = OpenOn(u"qbnk", u"", smShared, other);
  EXPECT_EQ(IDs(reader).size(), 3u);
  TnxAbstractServerObject::Free(reader);
  // Refused again although no cursor of the other database is open.
  EXPECT_EQ(db_->TableAddField(u"qbnk:qzrecord", u"", field.get()), nxErrNoExclusiveAccess);
  ASSERT_EQ(other->TransactionCommit(), 0);
  // A transaction of db_ itself also keeps the root open, so the add made through db_ is refused
  // as well.
  ASSERT_EQ(db_->TransactionStart(false, false), 0);
  EXPECT_EQ(db_->TableAddField(u"qbnk:qzrecord", u"", field.get()), nxErrNoExclusiveAccess);
  ASSERT_EQ(db_->TransactionRollback(), 0);
  // With the other transaction committed and db_'s rolled back, nothing holds the root and the add
  // succeeds.
  ASSERT_EQ(db_->TableAddField(u"qbnk:qzrecord", u"", field.get()), 0) << platform::toUtf8(nxtest::pendingMessage());
  // The other database, opened anew, sees the third field of the nested table, and the root's
  // three records still read.
  TnxServerTableCursor* nested = OpenOn(u"qbnk:qzrecord", u"", smShared, other);
  EXPECT_EQ(Fields(nested)->FieldCount(), 3);
  TnxServerTableCursor* root = OpenOn(u"qbnk", u"", smShared, other);
  EXPECT_EQ(IDs(root), (std::vector<std::int32_t>{1, 2, 3}));
}

// ---- Indices ------------------------------------------------------------------------------

TEST_P(CursorSchemaStorageTest, AddIndexFillsItAndDropIndexTakesItAway) {
  // Inserted out of order so the new index has to sort; names are "n" plus the ID.
  BuildIndexed(u"it", {7, 3, 12, 1, 10, 5, 2, 11, 4, 9, 6, 8});
  // idNone builds a key without duplicates, as the failed unique index test shows.
  StandaloneIndex byName(u"ByName", kSchemaName, idNone);
  // TableAddIndex builds the index and fills it from the records already stored.
  ASSERT_EQ(db_->TableAddIndex(N(u"it"), u"", byName.get(), false), 0) << platform::toUtf8(nxtest::pendingMessage());
  TnxServerTableCursor* cursor = OpenOn(u"it", u"ByName");
  ASSERT_NE(cursor->IndexEngine(), nullptr);
  // 12 keys, one for each record.
  EXPECT_EQ(KeyCount(cursor, cursor->IndexEngine()->bieIndexNumber), 12u);
  // Names compare as strings, so "n1", "n10", "n11", "n12" come before "n2", which gives this ID
  // order.
  EXPECT_EQ(IDs(cursor), (std::vector<std::int32_t>{1, 10, 11, 12, 2, 3, 4, 5, 6, 7, 8, 9}));
  // The refusals of the database's frame and of the cursor.
  TnxAbstractDatabase* readOnly = nullptr;
  // A second, read-only database on the same folder path, for the refusals of the database frame.
  ASSERT_EQ(sessions_.front()->DatabaseOpen(readOnly, u"Path", path_, nullptr, omReadOnly, smShared, 0), 0);
  auto* ro = static_cast<TnxServerDatabase*>(readOnly);
  TnxOwned<TnxFieldDescriptor> field(newField(u"Extra"));
  // Named ByGrp2 so that its name clashes with nothing and the read-only add is refused for the
  // read-only database alone.
  StandaloneIndex byGrp(u"ByGrp2", kSchemaGrp, idAll);
  struct Row {
    const char* what;
    std::function<TnxResult()> call;
    TnxResult code;
  } rows[] = {
      {"add existing name", [&] { return db_->TableAddIndex(N(u"it"), u"", byName.get(), false); }, nxErrIndexExists},
      {"drop unknown name", [&] { return db_->TableDropIndex(N(u"it"), u"", u"NoSuch", -1); }, nxErrNoSuchIndex},
      {"drop bad number", [&] { return db_->TableDropIndex(N(u"it"), u"", u"", 9); }, nxErrNoSuchIndex},
      {"drop invalid name", [&] { return db_->TableDropIndex(N(u"it"), u"", u" Lead", -1); }, nxErrInvalidIndexName},
      {"read-only add field", [&] { return ro->TableAddField(N(u"it"), u"", field.get()); }, nxErrDatabaseReadOnly},
      {"read-only add index", [&] { return ro->TableAddIndex(N(u"it"), u"", byGrp.get(), false); },
       nxErrDatabaseReadOnly},
      {"read-only drop index", [&] { return ro->TableDropIndex(N(u"it"), u"", u"ByGrp", -1); }, nxErrDatabaseReadOnly},
      {"unknown table", [&] { return db_->TableAddIndex(N(u"none"), u"", byGrp.get(), false); }, nxErrNoSuchTable},
  };
  // Freed before the rows run and before the drop below, since
  // AnIndexAnotherCursorStandsOnIsNotDropped shows that a cursor standing on an index keeps it
  // from being dropped.
  TnxAbstractServerObject::Free(cursor);
  // Each call runs and is checked on its own; "drop bad number" asks for number 9 on a table of
  // three indices, and "drop invalid name" uses a leading space.
  for (const Row& row : rows) EXPECT_EQ(row.call(), row.code) << row.what;
  // Drops the index built above by name; -1 means no index number is given.
  ASSERT_EQ(db_->TableDropIndex(N(u"it"), u"", u"ByName", -1), 0) << platform::toUtf8(nxtest::pendingMessage());
  cursor = OpenOn(u"it", u"ByID");
  // Back to ByID and ByGrp in both the descriptor and the indices engine.
  EXPECT_EQ(cursor->Table()->TableDescriptor()->IndicesDescriptor()->IndexCount(), 2);
  EXPECT_EQ(cursor->Table()->IndicesEngine()->IndexCount(), 2);
  // ByID still holds every record, in ID order.
  EXPECT_EQ(IDs(cursor), (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
}

// Hears the schema actions of its object as "<who> <action> before|after"; the
// "before" of aRefuse is answered with 77.
class SchemaRecordingExtender : public TnxBaseEngineExtender {
 public:
  // Registers on aObject for the three schema actions only; aHeard is shared by reference between
  // extenders and must outlive them.
  SchemaRecordingExtender(TnxExtendableServerObject* aObject, std::string aWho, std::vector<std::string>& aHeard)
      : TnxBaseEngineExtender(nullptr, aObject, TnxEngineActions{eaTableAddField, eaTableAddIndex, eaTableDropIndex}),
        who_(std::move(aWho)),
        heard_(aHeard) {}
  // Appends e.g. "folder 2 before", where the number is the action's integer value, then returns
  // 77 for the before notice of the action set by Refuse and 0 for everything else.
  TnxResult Notify(TnxEngineAction aAction, bool aBefore, TnxEngineArgs) override {
    heard_.push_back(who_ + " " + std::to_string(static_cast<int>(aAction)) + (aBefore ? " before" : " after"));
    return aBefore && aAction == refuse_ ? 77 : 0;
  }
  // The before notice of aAction is answered with 77 from now on; any value that is no action
  // stops the refusals.
  void Refuse(TnxEngineAction aAction) { refuse_ = aAction; }

 private:
  std::string who_;
  // The list both extenders append to, so it records the order across the folder and the database.
  std::vector<std::string>& heard_;
  // -1 matches no action, so a new extender refuses nothing.
  TnxEngineAction refuse_ = static_cast<TnxEngineAction>(-1);
};

// The three schema changes share the frame of the database's other table
// operations: the name checks first, then the folder's and the database's
// extenders around the change; a "before" refusal stops it.
TEST_F(CursorSchemaTest, SchemaChangesCheckNamesAndNotifyFolderThenDatabase) {
  // The versioned table accepts all three changes, which run in order: the index is added before
  // it is dropped.
  Build(u"sc", versionedDictionary());
  TnxOwned<TnxFieldDescriptor> field(newField(u"Extra"));
  StandaloneIndex byName(u"ByName", kSchemaName, idAll);
  struct Op {
    const char* what;
    TnxEngineAction action;
    std::function<TnxResult(const nxString&)> call;
  };
  const Op ops[] = {
      {"add field", eaTableAddField,
       [&](const nxString& aName) { return db_->TableAddField(aName, u"", field.get()); }},
      {"add index", eaTableAddIndex,
       [&](const nxString& aName) { return db_->TableAddIndex(aName, u"", byName.get(), false); }},
      {"drop index", eaTableDropIndex,
       [&](const nxString& aName) { return db_->TableDropIndex(aName, u"", u"ByName", -1); }},
  };
  struct BadName {
    const char16_t* name;
    TnxResult code;
  };
  const BadName badNames[] = {
      {u"", nxErrNoSuchTable}, {u"$sys", nxErrInvalidTableName}, {u"a\"b", nxErrInvalidTableName}};
  std::vector<std::string> heard;
  // One extender on the folder and one on the database, both writing to heard.
  auto* onFolder = platform::create<SchemaRecordingExtender>(db_->Folder(), "folder", heard);
  auto* onDatabase = platform::create<SchemaRecordingExtender>(db_, "database", heard);
  for (const Op& op : ops) {
    SCOPED_TRACE(op.what);
    // Names are checked before any extender is notified, which the empty heard list on the next
    // line shows.
    for (const BadName& bad : badNames) EXPECT_EQ(op.call(bad.name), bad.code) << platform::toUtf8(bad.name);
    EXPECT_TRUE(heard.empty());
    const std::string action = std::to_string(static_cast<int>(op.action));
    onDatabase->Refuse(op.action);
    // The database refuses; its 77 comes back as the call's result.
    EXPECT_EQ(op.call(u"sc"), 77);
    // The folder hears before the database; after the refusal neither hears an after notice.
    EXPECT_EQ(heard, (std::vector<std::string>{"folder " + action + " before", "database " + action + " before"}));
    heard.clear();
    // -1 is no action, so the database extender stops refusing.
    onDatabase->Refuse(static_cast<TnxEngineAction>(-1));
    ASSERT_EQ(op.call(u"sc"), 0) << platform::toUtf8(nxtest::pendingMessage());
    // The after notices arrive in reverse order, database then folder, so the folder's notices
    // enclose the database's.
    EXPECT_EQ(heard, (std::vector<std::string>{"folder " + action + " before", "database " + action + " before",
                                               "database " + action + " after", "folder " + action + " after"}));
    heard.clear();
  }
  // Both extenders are freed before the check below, so the final open notifies nobody.
  platform::TObject::free(onDatabase);
  platform::TObject::free(onFolder);
  // Only the successful calls changed the table: one field added, the
  // index added and dropped again.
  TnxServerTableCursor* cursor = OpenOn(u"sc");
  // One field was added by the single successful add field; the refused one left nothing.
  EXPECT_EQ(Fields(cursor)->FieldCount(), 3);
  // -1 means no index of that name: ByName was added and then dropped.
  EXPECT_EQ(cursor->Table()->TableDescriptor()->IndicesDescriptor()->GetIndexFromName(u"ByName"), -1);
  TnxAbstractServerObject::Free(cursor);
}

TEST_P(CursorSchemaStorageTest, AFailedAddIndexLeavesTheDictionaryAsItWas) {
  // Grp is ID % 3, so IDs 1 to 6 give Grp 1, 2, 0, 1, 2, 0: every value appears twice.
  BuildIndexed(u"af", {1, 2, 3, 4, 5, 6});
  TnxServerTableCursor* cursor = OpenOn(u"af", u"", smExclusive);
  TnxServerDataDict* dict = cursor->Table()->Root()->Dictionary();
  TnxMainIndicesDescriptor* list = cursor->Table()->TableDescriptor()->IndicesDescriptor();
  // The dictionary ID and default index are taken before the failing add, to show afterwards that
  // it changed neither.
  const std::int32_t id = dict->CurrentID(), defaultIndex = list->DefaultIndex();
  // Grp repeats: a unique index on it cannot be built.
  StandaloneIndex uniqueGrp(u"UniqueGrp", kSchemaGrp, idNone);
  // idNone forbids duplicate keys, so filling the index fails on the repeated Grp values.
  EXPECT_NE(cursor->stcAddIndex(uniqueGrp.get(), true), 0);
  EXPECT_EQ(list->IndexCount(), 2);
  EXPECT_EQ(list->GetIndexFromName(u"UniqueGrp"), -1);
  EXPECT_EQ(list->DefaultIndex(), defaultIndex);
  EXPECT_EQ(dict->CurrentID(), id);
  EXPECT_TRUE(dict->ReadOnly());
  // The indices engine was restored to the same two indices as the descriptor.
  EXPECT_EQ(cursor->Table()->IndicesEngine()->IndexCount(), 2);
  // The table goes on: another index builds, and a reopened table agrees.
  StandaloneIndex byName(u"ByName", kSchemaName, idNone);
  // ByName is added to the same table after the failure and becomes index number 2.
  ASSERT_EQ(cursor->stcAddIndex(byName.get(), false), 0) << platform::toUtf8(nxtest::pendingMessage());
  // 6 keys, one for each record, in index number 2.
  EXPECT_EQ(KeyCount(cursor, 2), 6u);
  TnxAbstractServerObject::Free(cursor);
  cursor = OpenOn(u"af", u"ByName");
  // Names "n1" to "n6" have one digit each, so name order equals ID order here.
  EXPECT_EQ(IDs(cursor), (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6}));
}

TEST_P(CursorSchemaStorageTest, DroppingTheLastIndexFreesTheIndicesEngineAndKeepsRecordOrder) {
  // Physical order 3, 1, 2 differs from ByID order, so record order after the drops can be told
  // apart.
  BuildIndexed(u"dl", {3, 1, 2});
  TnxServerTableCursor* cursor = OpenOn(u"dl", u"ByID", smExclusive);
  // Drops index number 1, ByGrp, while the cursor stands on ByID.
  ASSERT_EQ(cursor->stcDropIndex(u"", 1), 0);
  // The cursor keeps its ByID engine, now index number 0 of the indices engine.
  EXPECT_EQ(cursor->IndexEngine(), cursor->Table()->IndicesEngine()->biseGetIndex(0));
  // The last index dropped: the indices engine and the indices descriptor both go, and the cursor
  // is left without an index engine.
  ASSERT_EQ(cursor->stcDropIndex(u"ByID", -1), 0);
  EXPECT_EQ(cursor->Table()->IndicesEngine(), nullptr);
  EXPECT_EQ(cursor->Table()->TableDescriptor()->IndicesDescriptor(), nullptr);
  EXPECT_EQ(cursor->IndexEngine(), nullptr);
  // Without an index the cursor reads physical order, which the drops kept.
  EXPECT_EQ(IDs(cursor), (std::vector<std::int32_t>{3, 1, 2}));
  // With no indices at all any drop reports nxErrTableNotIndexed.
  EXPECT_EQ(cursor->stcDropIndex(u"", 0), nxErrTableNotIndexed);
  // A table without indices gets an indices engine again, filled.
  StandaloneIndex byID(u"ByID", kSchemaID, idNone);
  // The first index of a table without indices brings back an indices engine, built and filled
  // with the 3 records.
  ASSERT_EQ(cursor->stcAddIndex(byID.get(), true), 0) << platform::toUtf8(nxtest::pendingMessage());
  EXPECT_EQ(KeyCount(cursor, 0), 3u);
  TnxAbstractServerObject::Free(cursor);
  // ByID gives sorted IDs while a record-order cursor still gives 3, 1, 2.
  EXPECT_EQ(IDsOf(u"dl", u"ByID"), (std::vector<std::int32_t>{1, 2, 3}));
  EXPECT_EQ(IDsOf(u"dl"), (std::vector<std::int32_t>{3, 1, 2}));
}

TEST_P(CursorSchemaStorageTest, AnIndexAnotherCursorStandsOnIsNotDropped) {
  BuildIndexed(u"du", {1, 2, 3, 4});
  // Standing on ByGrp, this cursor keeps the index from being dropped by another cursor of the
  // same database.
  TnxServerTableCursor* user = OpenOn(u"du", u"ByGrp");
  TnxServerTableCursor* dropper = OpenOn(u"du");
  // The refusal leaves the user cursor able to read all four records through ByGrp.
  EXPECT_EQ(dropper->stcDropIndex(u"ByGrp", -1), nxErrNoExclusiveAccess);
  EXPECT_EQ(IDs(user).size(), 4u);
  // Once the user has moved to ByID, nothing stands on ByGrp and the drop succeeds.
  ASSERT_EQ(user->SwitchToIndex(u"ByID", -1, porFalse), 0);
  EXPECT_EQ(dropper->stcDropIndex(u"ByGrp", -1), 0);
  EXPECT_EQ(IDs(user), (std::vector<std::int32_t>{1, 2, 3, 4}));
}

TEST_F(CursorSchemaTest, BulkBuilderExistsOnlyWithAnIndicesEngine) {
  // The dictionary is stripped of its indices before the build, so the table has no indices
  // engine.
  TnxServerDataDict* noIndices = nxtest::tableDictionary();
  noIndices->RemoveIndicesDescriptor();
  Build(u"ni", noIndices);
  BuildIndexed(u"it", {});
  TnxServerTableCursor* plain = OpenOn(u"ni");
  TnxServerTableCursor* indexed = OpenOn(u"it");
  // A non-null marker value, so that a null builder afterwards shows the call wrote it.
  TnxBaseBulkBuilder* builder = reinterpret_cast<TnxBaseBulkBuilder*>(1);
  // Without an indices engine the call still succeeds and hands back no builder.
  EXPECT_EQ(plain->stcCreateBulkBuilder(builder), 0);
  EXPECT_EQ(builder, nullptr);
  auto* context = static_cast<TnxServerTransContext*>(db_->TransContext());
  // The builder is used inside a transaction with the content lock taken, as the writes below go
  // straight to the engines.
  ASSERT_EQ(context->stcTransactionStart(false, false, false, false, false, true), 0);
  ASSERT_EQ(indexed->sbcBeginContentLock(true, false, false), 0);
  EXPECT_EQ(indexed->stcCreateBulkBuilder(builder), 0);
  ASSERT_NE(builder, nullptr);
  Bytes record = Make(indexed, 1, "b", 1);
  TnxRefNr refNr = 0;
  // Written straight into the record engine, which adds no keys; only the builder below does.
  indexed->Table()->RecordEngine()->AddRecord(context->Transaction(), refNr, record.data());
  EXPECT_EQ(builder->InsertKey(&refNr, record.data(), context->Transaction()), 0);
  // Finalize completes the keys before the builder is freed and the transaction committed.
  EXPECT_EQ(builder->Finalize(context->Transaction()), 0);
  platform::TObject::free(builder);
  ASSERT_EQ(context->stcTransactionCommit(), 0);
  // Both indices, ByID and ByGrp, hold the one key, so the single InsertKey fills every index of
  // the table.
  EXPECT_EQ(KeyCount(indexed, 0), 1u);
  EXPECT_EQ(KeyCount(indexed, 1), 1u);
}

// ---- Sorting -------------------------------------------------------------------------------

// Counts the records it is shown; never fails.
class SchemaFulltextEngine : public TnxBaseFulltextCursorEngine {
  // Declares the class info registered by PL_CLASS_INFO_IMPL below.
  PL_CLASS_INFO_DECL()
 public:
  // Bound to aCursor; the sort test attaches it with SetFulltextEngine and detaches it again.
  explicit SchemaFulltextEngine(TnxAbstractCursor* aCursor) : TnxBaseFulltextCursorEngine(nullptr, aCursor) {}
  // Accepts every record change and does nothing with it; only its presence on the cursor matters
  // to the sort.
  TnxResult UpdateIndex(TnxBaseTransaction*, PnxRecordBuffer, TnxRefNr, PnxRecordBuffer, TnxRefNr) override {
    return 0;
  }
};

}  // namespace

// Class info without a function table, unlike the compressor and sort engine classes.
PL_CLASS_INFO_IMPL(SchemaFulltextEngine, TnxBaseFulltextCursorEngine, "SchemaFulltextEngine", nullptr)

namespace {

// An empty table, with its indices, in record order.
TEST_P(CursorSchemaStorageTest, SortOfAnEmptyTableLeavesItEmpty) {
  BuildIndexed(u"se", {});
  TnxServerTableCursor* cursor = OpenOn(u"se");
  StandaloneIndex byName(u"S", kSchemaName, idAll);
  // Sorting no records succeeds and leaves the record count at 0.
  EXPECT_EQ(cursor->stcSortRecords(byName.get()), 0) << platform::toUtf8(nxtest::pendingMessage());
  EXPECT_EQ(RecordCount(cursor), 0u);
  EXPECT_TRUE(IDs(cursor).empty());
}

TEST_P(CursorSchemaStorageTest, SortReordersTheRecordsAndEveryIndexNamesTheRightRecords) {
  // Inserted out of order, so a sort by ID must move records.
  BuildIndexed(u"so", {5, 3, 9, 1, 7, 2, 8, 4, 6, 10});
  TnxServerTableCursor* cursor = OpenOn(u"so");
  StandaloneIndex byID(u"S", kSchemaID, idNone);
  // Sorts the table's records by the key of the standalone index S, here ID without duplicates.
  ASSERT_EQ(cursor->stcSortRecords(byID.get()), 0) << platform::toUtf8(nxtest::pendingMessage());
  // The record-order cursor reads IDs ascending, so the records were physically reordered.
  EXPECT_EQ(IDs(cursor), (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  // Both indices were rebuilt with one key for each of the 10 records.
  EXPECT_EQ(KeyCount(cursor, 0), 10u);
  EXPECT_EQ(KeyCount(cursor, 1), 10u);
  // Every key leads to the record it was built from.
  for (const char16_t* index : {u"ByID", u"ByGrp"}) {
    // Each index is read from the start; each record must carry its own Grp and name, e.g. ID 8
    // with Grp 2 and "n8".
    TnxServerTableCursor* scan = OpenOn(u"so", index);
    Bytes record = RecordOf(scan);
    std::vector<std::uint8_t> key(1024), built(1024);
    std::int32_t seen = 0, lastGrp = -1;
    ASSERT_EQ(scan->SetToBegin(), 0);
    while (scan->RecordGetNext(nxltNoLock, record.data()) == 0) {
      ++seen;
      const std::int32_t id = IntOf(scan, record, kSchemaID), grp = IntOf(scan, record, kSchemaGrp);
      EXPECT_EQ(grp, id % 3) << id;
      EXPECT_EQ(NameOf(scan, record), "n" + std::to_string(id));
      // Only ByGrp is ordered by Grp, so non-decreasing Grp is checked for it alone.
      if (std::u16string(index) == u"ByGrp") {
        EXPECT_GE(grp, lastGrp) << id;
        lastGrp = grp;
      }
    }
    // Each index leads to all 10 records.
    EXPECT_EQ(seen, 10) << platform::toUtf8(index);
    TnxAbstractServerObject::Free(scan);
  }
  // A key search finds the record with that key.
  TnxServerTableCursor* byKey = OpenOn(u"so", u"ByID");
  for (std::int32_t id : {1, 6, 10}) {
    // ByID keys on ID alone, so a probe with just the ID finds the record, whose name shows it is
    // the right one.
    Bytes probe = Make(byKey, id, "");
    Bytes record = RecordOf(byKey);
    ASSERT_EQ(byKey->RecordGetForKey(0, 0, false, probe.data(), record.data(), true, true), 0) << id;
    EXPECT_EQ(NameOf(byKey, record), "n" + std::to_string(id));
  }
}

TEST_P(CursorSchemaStorageTest, SortRefusesATableWithFullTextIndicesBeforeAnythingChanges) {
  BuildIndexed(u"sf", {3, 1, 2});
  TnxServerTableCursor* cursor = OpenOn(u"sf");
  // Any full text engine on the cursor makes the sort refuse.
  cursor->SetFulltextEngine(platform::create<SchemaFulltextEngine>(cursor));
  StandaloneIndex byID(u"S", kSchemaID, idNone);
  // Refused before any record moved, as the unchanged order 3, 1, 2 below shows.
  EXPECT_EQ(cursor->stcSortRecords(byID.get()), nxErrNotSupported);
  // Detached so the record-order check reads through the plain cursor.
  cursor->SetFulltextEngine(nullptr);
  EXPECT_EQ(IDs(cursor), (std::vector<std::int32_t>{3, 1, 2}));
}

// The merge sort that runs the test's hook when it has been handed the
// record number hookAt: the end of reading the table, before its records
// are replaced.
class HookedSortEngine : public TnxMergeSortEngine {
  // Declares the class info bound below with this class's sort engine functions.
  PL_CLASS_INFO_DECL()
 public:
  using TnxMergeSortEngine::TnxMergeSortEngine;
  // Hands each record to the merge sort first, then counts it; when the count reaches hookAt the
  // hook runs, so it runs after the sort has received that record.
  TnxResult Put(PnxRecordBuffer aRecord) override {
    const TnxResult result = TnxMergeSortEngine::Put(aRecord);
    // put_ is counted first, so the hook fires on the hookAt-th record; a hookAt of 0 never fires.
    if (++put_ == hookAt && onRead) onRead();
    return result;
  }
  // Static, so the test sets the hook before the sort engine object exists; the race test clears
  // it when it ends.
  static inline std::function<void()> onRead;
  // The number of records after which onRead runs, set to the table's record count so the hook
  // marks the end of reading.
  static inline std::int32_t hookAt = 0;

 private:
  // Per engine: the records this sort has received so far.
  std::int32_t put_ = 0;
};

}  // namespace

// Binds the sort engine functions for HookedSortEngine, so an engine made from this class info is
// the hooked subclass.
PL_CLASS_INFO_IMPL_TABLE(HookedSortEngine, TnxMergeSortEngine, "HookedSortEngine", nullptr,
                         platform::bindClassTable(nxSortEngineFuncs<HookedSortEngine>))

namespace {

TEST_F(CursorSchemaTest, SortRacingAWriterLosesNoCommittedChange) {
  // Guards the test with a watchdog, as it waits on another thread.
  nxtest::Watchdog watchdog;
  std::vector<std::int32_t> initial;
  // IDs 200 down to 1, so record order is the reverse of ByID order.
  for (std::int32_t id = 200; id > 0; --id) initial.push_back(id);
  BuildIndexed(u"sr", initial);
  // The default sort engine class is swapped for the hooked one, and the previous class is kept
  // for Restore.
  const platform::ClassInfo* previous = nxDefaultSortEngineClass.exchange(&HookedSortEngine::staticClassInfo());
  struct Restore {
    const platform::ClassInfo* previous;
    // Runs on every way out of the test, including a failed ASSERT, and puts back the previous
    // sort engine class and the empty hook.
    ~Restore() {
      nxDefaultSortEngineClass.store(previous);
      HookedSortEngine::onRead = nullptr;
    }
  } restore{previous};
  // Another session renames one record and adds one while the sort runs;
  // a deadline lets it wait for the sort's content lock.
  TnxServerDatabase* writerDb = NewDatabase();
  // A deadline of 10000 instead of 0, so the writer waits for the sort's content lock instead of
  // failing at once.
  TnxServerTableCursor* writerCursor = Open(writerDb, u"ByID", 10000, omReadWrite, smShared, u"sr");
  // The sort's hook sets go, releasing the writer only once the sort has read every record.
  std::promise<void> go;
  // Set by the writer when both its changes have returned.
  std::promise<void> done;
  // Both start at -1, so a writer that never reached a call leaves a non-zero result for the
  // asserts.
  TnxResult renamed = -1, inserted = -1;
  std::thread writer([&] {
    // Waits for the hook, so the writer's changes fall between the sort's read and the replacement
    // of the records.
    go.get_future().wait();
    Bytes probe = Make(writerCursor, 7, "");
    Bytes record = RecordOf(writerCursor);
    // A read outside a transaction may see the record where it stood
    // before the sort moved it: the change then finds another record there
    // (8708) and is made again on the record read anew.
    for (int attempt = 0; attempt < 3 && renamed != 0; ++attempt) {
      if (writerCursor->RecordGetForKey(0, 0, false, probe.data(), record.data(), true, true) != 0) break;
      Bytes changed = Make(writerCursor, 7, "zz7", 7 % 3);
      std::memcpy(record.data(), changed.data(), changed.size() - 16);
      renamed = writerCursor->RecordModify(record.data(), true, nullptr);
    }
    // 500 is beyond every initial ID, so it can only come from the writer; its Grp is 500 % 3 = 2.
    inserted = Insert(writerCursor, 500, "w", 500 % 3);
    done.set_value();
  });
  std::future<void> writerDone = done.get_future();
  bool writerFinishedInside = false;
  // 200 records, so the hook runs as the sort receives the last one.
  HookedSortEngine::hookAt = static_cast<std::int32_t>(initial.size());
  // Runs on the sorting thread: it releases the writer, then waits up to 300 ms for the writer to
  // finish.
  HookedSortEngine::onRead = [&] {
    go.set_value();
    // Long enough for the writer to read and to queue for the content lock;
    // it must not get it before the sort has replaced the records.
    writerFinishedInside = writerDone.wait_for(std::chrono::milliseconds(300)) == std::future_status::ready;
  };
  // A record-order cursor in the main database; the writer is in another database.
  TnxServerTableCursor* sorter = OpenOn(u"sr");
  StandaloneIndex byName(u"S", kSchemaName, idAll);
  // Sorts by Name, with idAll, which admits duplicate keys.
  EXPECT_EQ(sorter->stcSortRecords(byName.get()), 0) << platform::toUtf8(nxtest::pendingMessage());
  writer.join();
  // The writer had not finished while the sort was holding it off.
  EXPECT_FALSE(writerFinishedInside);
  ASSERT_EQ(renamed, 0);
  ASSERT_EQ(inserted, 0);
  TnxServerTableCursor* check = OpenOn(u"sr", u"ByID");
  // Read through ByID, so ids is sorted ascending, which the binary_search below needs.
  std::vector<std::int32_t> ids = IDs(check);
  // All 200 records plus the writer's one.
  EXPECT_EQ(ids.size(), initial.size() + 1);
  EXPECT_TRUE(std::binary_search(ids.begin(), ids.end(), 500));
  Bytes probe = Make(check, 7, "");
  Bytes record = RecordOf(check);
  ASSERT_EQ(check->RecordGetForKey(0, 0, false, probe.data(), record.data(), true, true), 0);
  // The rename of record 7 survived the sort.
  EXPECT_EQ(NameOf(check, record), "zz7");
  // Record order holds as many records as ByID: no record was lost or doubled.
  EXPECT_EQ(IDsOf(u"sr").size(), ids.size());
}

// ---- Renaming fields -------------------------------------------------------------------------

TEST_F(CursorSchemaTest, OnlyTheOnlyCursorOfAResultSetRenamesFields) {
  // A table cursor opened from a built table.
  Build(u"nt", versionedDictionary());
  TnxServerTableCursor* named = OpenOn(u"nt");
  // A cursor on an ordinary table refuses to rename, leaving the name as it was.
  EXPECT_EQ(named->sbcRenameField(1, u"Title"), nxErrNotSupported);
  EXPECT_EQ(Fields(named)->Fields(1)->Name(), u"Name");
  TnxOwned<TnxServerDataDict> dict(nxtest::tableDictionary());
  // A result set built from a test dictionary, with its own table, so its cursor is the only one
  // on it.
  TnxSqlAbstractCursor* made = db_->sadCreateResultSet(dict.get(), 0);
  auto* result = static_cast<TnxServerTableCursor*>(made);
  struct Row {
    std::int32_t field;
    const char16_t* name;
    TnxResult code;
  } rows[] = {{2, u"Title", nxErrInvalidDescNumber}, {-1, u"Title", nxErrInvalidDescNumber},
              {0, u"Name", nxErrNameNotUnique}, {1, u"Title", 0}};
  for (const Row& row : rows) EXPECT_EQ(result->sbcRenameField(row.field, row.name), row.code) << row.field;
  // The new name is found by name as well as by number.
  EXPECT_EQ(Fields(result)->Fields(1)->Name(), u"Title");
  EXPECT_EQ(Fields(result)->GetFieldFromName(u"Title"), 1);
  // The rename leaves the dictionary read-only again.
  EXPECT_TRUE(result->Table()->Root()->Dictionary()->ReadOnly());
  TnxAbstractServerObject::Free(result);
}

// ---- Copying records ---------------------------------------------------------------------------

// "ID" (unique "ByID"), "Name" and an auto-increment "AI".
TnxServerDataDict* autoIncDictionary() {
  // The shared test dictionary with a unique ByID, plus an auto-increment field AI as field 2 and
  // the descriptor that keeps the table's counter.
  TnxServerDataDict* dict = nxtest::tableDictionary(true);
  dict->FieldsDescriptor()->AddField(u"AI", u"", nxtAutoInc, 0, 0, false);
  dict->AddAutoIncDescriptor();
  return dict;
}

TEST_P(CursorSchemaStorageTest, CopyRecordsInOneTransactionOrInSlicesKeepsTheAutoIncWithTheCommittedRecords) {
  struct Row {
    // 0 copies in one transaction; 1 commits after each record.
    std::uint32_t maxTransSize;
    std::vector<std::int32_t> kept;
    std::uint32_t autoInc;
  } rows[] = {
      // One transaction: the key violation at 15 takes everything back.
      {0, {15}, 1},
      // One record a slice: the slices before 15 stay, with their counter.
      {1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, 14},
  };
  for (const Row& row : rows) {
    // The suffix gives each row tables of its own, e.g. "cs0" and "cd0".
    const nxString suffix = platform::fromUtf8(std::to_string(row.maxTransSize));
    Build(u"cs" + suffix, autoIncDictionary());
    Build(u"cd" + suffix, autoIncDictionary());
    TnxServerTableCursor* source = OpenOn(u"cs" + suffix, u"ByID");
    for (std::int32_t id = 1; id <= 20; ++id) ASSERT_EQ(Insert(source, id, "c"), 0);
    TnxServerTableCursor* dest = OpenOn(u"cd" + suffix, u"ByID");
    // The record with ID 15 already in the destination makes the copy of source record 15 break
    // the unique ByID.
    ASSERT_EQ(Insert(dest, 15, "old"), 0);
    // Both ways the copy stops with the same result code at record 15.
    EXPECT_EQ(source->CopyRecords(dest, nxbcmCopyFull, row.maxTransSize), 9729) << row.maxTransSize;
    // In slices, records 1 to 14 were committed before the failure, and the old 15 sits among them
    // in ID order.
    EXPECT_EQ(IDs(dest), row.kept) << row.maxTransSize;
    std::uint32_t value = 0;
    // The destination's counter: 1 for its single old record after the one-transaction rollback,
    // 14 after the 14 committed copies.
    ASSERT_EQ(dest->AutoIncGet(value, false), 0);
    EXPECT_EQ(value, row.autoInc) << row.maxTransSize;
    // Without the obstacle everything arrives, and so does the counter.
    Bytes record = RecordOf(dest);
    ASSERT_EQ(dest->SetToBegin(), 0);
    while (dest->RecordGetNext(nxltNoLock, record.data()) == 0) ASSERT_EQ(dest->RecordDelete(nullptr, 0), 0);
    // With the table empty nothing clashes and the same copy succeeds.
    ASSERT_EQ(source->CopyRecords(dest, nxbcmCopyFull, row.maxTransSize), 0);
    EXPECT_EQ(IDs(dest).size(), 20u);
    ASSERT_EQ(dest->AutoIncGet(value, false), 0);
    // The counter ends at 20, the number of copied records.
    EXPECT_EQ(value, 20u);
  }
}

TEST_P(CursorSchemaStorageTest, CopyRecordsCopiesOnlyWhatTheSourceShows) {
  BuildIndexed(u"cv", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  Build(u"ct", nxtest::cursorTestDictionary());
  Build(u"cf", nxtest::cursorTestDictionary());
  // The source cursor limits what it shows to a range on ByID.
  TnxServerTableCursor* ranged = OpenOn(u"cv", u"ByID");
  Bytes low = Make(ranged, 4, ""), high = Make(ranged, 7, "");
  // Both bounds are included, so the range is IDs 4 to 7.
  ASSERT_EQ(ranged->RangeSet(0, 0, false, low.data(), true, 0, 0, false, high.data(), true), 0);
  TnxServerTableCursor* dest = OpenOn(u"ct", u"ByID");
  // The copy takes only the four records in the range.
  ASSERT_EQ(ranged->CopyRecords(dest, nxbcmCopyFull, 0), 0);
  EXPECT_EQ(IDs(dest), (std::vector<std::int32_t>{4, 5, 6, 7}));
  TnxServerTableCursor* filtered = OpenOn(u"cv");
  TnxFilterID filterID = 0;
  ASSERT_EQ(filtered->FilterAddCallback(
                nullptr, [](void*, const void* aRecord) {
                  std::int32_t id = 0;
                  std::memcpy(&id, aRecord, 4);
                  return id % 2 == 0;
                },
                filterID, true),
            0);
  TnxServerTableCursor* evens = OpenOn(u"cf", u"ByID");
  // Copied in transactions of 3 records; the filter still gives the five even IDs.
  ASSERT_EQ(filtered->CopyRecords(evens, nxbcmCopyFull, 3), 0);
  EXPECT_EQ(IDs(evens), (std::vector<std::int32_t>{2, 4, 6, 8, 10}));
  // Both cursors stand where they stood.
  EXPECT_EQ(ranged->sbcGetPosition(), ippBof);
}

// The copy checks the destination's validations only when asked; a refused
// record stops the copy with the validation's code.
TEST_F(CursorSchemaTest, CopyRecordsChecksTheDestinationsValidationsWhenAsked) {
  // Grp is ID % 3: 1, 2, 0, 1.
  BuildIndexed(u"vs", {1, 2, 3, 4});  // Grp 1, 2, 0, 1
  {
    TnxServerDataDict* dict = nxtest::cursorTestDictionary();
    // The destination checks field 2, Grp, against a range of 1 to 2.
    auto* range = static_cast<TnxMinMaxValidationDescriptor*>(
        dict->FieldsDescriptor()->Fields(2)->EnsureValidations()->AddValidation(
            u"Range", &TnxMinMaxValidationDescriptor::staticClassInfo()));
    range->SetMinAsVariant(platform::Variant(std::int32_t{1}));
    range->SetMaxAsVariant(platform::Variant(std::int32_t{2}));
    // Build frees the dictionary, so the block ends with it.
    Build(u"vd", dict);
  }
  TnxServerTableCursor* source = OpenOn(u"vs", u"ByID");
  TnxServerTableCursor* dest = OpenOn(u"vd", u"ByID");
  // ID 3 (Grp 0) is out of range: in one transaction nothing stays.
  const TnxResult refused = source->CopyRecordsEx(dest, nxbcmCopyFull, 0, true);
  EXPECT_NE(refused, 0);
  // The pending message names the validation that refused the record.
  EXPECT_NE(platform::toUtf8(nxtest::pendingMessage()).find("Range"), std::string::npos)
      << platform::toUtf8(nxtest::pendingMessage());
  EXPECT_TRUE(IDs(dest).empty());
  // In slices of one block, what was committed before the refusal stays.
  EXPECT_EQ(source->CopyRecordsEx(dest, nxbcmCopyFull, 1, true), refused);
  EXPECT_EQ(IDs(dest), (std::vector<std::int32_t>{1, 2}));
  // Emptied, so the unchecked copy starts from nothing.
  ASSERT_EQ(dest->DeleteRecords(), 0);
  // Unchecked, every record is copied.
  ASSERT_EQ(source->CopyRecordsEx(dest, nxbcmCopyFull, 0, false), 0);
  EXPECT_EQ(IDs(dest), (std::vector<std::int32_t>{1, 2, 3, 4}));
}

TEST_F(CursorSchemaTest, CopyRecordsRefusals) {
  BuildIndexed(u"ra", {1, 2});
  BuildIndexed(u"rb", {});
  Build(u"rc", versionedDictionary());
  TnxServerTableCursor* source = OpenOn(u"ra");
  // A second cursor on the source's own table.
  TnxServerTableCursor* sameTable = OpenOn(u"ra");
  // A table without Grp, so its field list differs from the source's.
  TnxServerTableCursor* otherFields = OpenOn(u"rc");
  TnxServerDatabase* otherSession = NewDatabase();
  // A destination in another database, which counts as another session.
  TnxServerTableCursor* foreign = OpenOn(u"rb", u"", smShared, otherSession);
  // A read-only destination; the copy fails and leaves it empty.
  TnxServerTableCursor* readOnly = OpenOn(u"rb", u"", smShared, db_, omReadOnly);
  // A cache cursor of the same session, on a cache folder of its own; its
  // dictionary names the compression type of cache records.
  constexpr std::uint8_t kCacheCompressType = 11;
  // Cache records use compression type 11, so the pass-through compressor is registered there too.
  nxRegisterCompressor(kCacheCompressType, &SchemaPassCompressor::staticClassInfo());
  struct Unregister {
    // Unregisters type 11 on every way out of the test.
    ~Unregister() { nxRegisterCompressor(kCacheCompressType, nullptr); }
  } unregister;
  // The cache folder needs its directory on the fault file system before it is opened.
  fixture_.Fs().makeDirectory("/data/cache");
  TnxAbstractDatabase* cacheDb = nullptr;
  ASSERT_EQ(sessions_.front()->DatabaseCacheOpen(cacheDb, u"Path", u"/data/cache", nullptr, omReadWrite, smShared, 0),
            0);
  {
    // A cache keeps the sequential access index.
    TnxOwned<TnxServerDataDict> dict(nxtest::tableDictionary());
    // ByID on field 0, as a cache table keeps this index for sequential access.
    platform::objectAs<TnxCompKeyDescriptor>(
        dict->EnsureIndicesDescriptor()->AddIndex(u"ByID", 0, idNone, u"")->KeyDescriptor())
        ->Add(0);
    // Makes the dictionary cacheable and then calls MakeCache with false before the build.
    dict->MakeCacheable(true);
    dict->MakeCache(false);
    ASSERT_EQ(static_cast<TnxServerDatabase*>(cacheDb)->Folder()->sfTableBuild(false, u"rd", u"", false, dict.get(),
                                                                               tsPersistent),
              0)
        << platform::toUtf8(nxtest::pendingMessage());
  }
  TnxAbstractCursor* cache = nullptr;
  // Opens the cache table "rd" of the cache database as a cache cursor.
  ASSERT_EQ(cacheDb->CursorCacheOpen(cache, u"rd", u"", omReadWrite, smShared, 0, u"", -1, false, {}, 500), 0)
      << platform::toUtf8(nxtest::pendingMessage());
  struct Row {
    const char* what;
    TnxAbstractCursor* dest;
    TnxResult code;
  } rows[] = {
      {"no table cursor", nullptr, nxErrInvalidHandle},
      {"another session", foreign, nxErrDifferentSessions},
      {"the same table", sameTable, nxErrSameTable},
      {"a cache cursor", cache, nxErrNotSupported},
      {"other fields", otherFields, nxErrIncompatibleDictionaries},
  };
  for (const Row& row : rows) EXPECT_EQ(source->CopyRecords(row.dest, nxbcmCopyFull, 0), row.code) << row.what;
  // Only a non-zero result is required for the read-only destination, not a given code.
  EXPECT_NE(source->CopyRecords(readOnly, nxbcmCopyFull, 0), 0);
  EXPECT_TRUE(IDs(readOnly).empty());
  // The cache cursor is freed before Unregister removes type 11.
  TnxAbstractServerObject::Free(cache);
}

TEST_P(CursorSchemaStorageTest, CopyRecordsCopiesDropsOrLinksBlobsByMode) {
  // The field number of the blob in this test dictionary.
  constexpr std::int32_t kBlobField = 2;
  Build(u"bs", nxtest::tableDictionary(false, true));
  TnxServerTableCursor* source = OpenOn(u"bs");
  {
    // Written inside a transaction with the content lock, as the records go straight to the blob
    // and record engines.
    auto* context = static_cast<TnxServerTransContext*>(db_->TransContext());
    ASSERT_EQ(context->stcTransactionStart(false, false, false, false, false, true), 0);
    ASSERT_EQ(source->sbcBeginContentLock(true, false, false), 0);
    TnxBaseTransaction* trans = context->Transaction();
    for (std::int32_t id = 1; id <= 3; ++id) {
      Bytes record = Make(source, id, "b");
      const std::string memo = "memo of " + std::to_string(id);
      TnxBlobNr number = 0;
      // A new blob gets its number from the blob engine; the memo "memo of N" is written at offset
      // 0 and the number stored in field 2.
      source->Table()->BlobEngine()->AddBlob(trans, number);
      source->Table()->BlobEngine()->Write(trans, number, 0, static_cast<std::uint32_t>(memo.size()), memo.data());
      Fields(source)->SetRecordField(kBlobField, record.data(), &number);
      TnxRefNr refNr = 0;
      source->Table()->RecordEngine()->AddRecord(trans, refNr, record.data());
    }
    // All three records with their blobs commit together.
    ASSERT_EQ(context->stcTransactionCommit(), 0);
  }
  struct Row {
    TnxBlobCopyMode mode;
    const char16_t* table;
    bool present;
    bool link;
  } rows[] = {{nxbcmNoCopy, u"b0", false, false},
              {nxbcmCopyFull, u"b1", true, false},
              {nxbcmCreateLink, u"b2", true, true}};
  for (const Row& row : rows) {
    // Each mode copies into a fresh table of the same layout.
    Build(row.table, nxtest::tableDictionary(false, true));
    TnxServerTableCursor* dest = OpenOn(row.table);
    ASSERT_EQ(source->CopyRecords(dest, row.mode, 0), 0) << row.mode << platform::toUtf8(nxtest::pendingMessage());
    Bytes record = RecordOf(dest);
    ASSERT_EQ(dest->SetToBegin(), 0);
    std::int32_t seen = 0;
    while (dest->RecordGetNext(nxltNoLock, record.data()) == 0) {
      ++seen;
      const std::int32_t id = IntOf(dest, record, kSchemaID);
      // The blob field's null state must match whether the mode brings blobs.
      const bool isNull = Fields(dest)->IsRecordFieldNull(kBlobField, record.data());
      EXPECT_EQ(!isNull, row.present) << row.mode << " " << id;
      if (isNull) continue;
      TnxBlobNr number = 0;
      bool null = false;
      Fields(dest)->GetRecordField(kBlobField, record.data(), null, &number);
      // The record to read the blob for: the destination's current reference number.
      const TnxRecID recID{dest->sacGetRefNr(), 0};
      TnxOwned<TnxMemoryStream> stream(platform::create<TnxMemoryStream>());
      // Reads the whole blob from offset 0 into a memory stream; the text must name the record's
      // own ID.
      ASSERT_EQ(dest->BlobRead(recID, kBlobField, number, 0, 0x7FFFFFFF, *stream, false, nullptr), 0) << row.mode;
      EXPECT_EQ(std::string(static_cast<const char*>(stream->Memory()), static_cast<std::size_t>(stream->Size())),
                "memo of " + std::to_string(id))
          << row.mode;
      nxString linkedTable;
      TnxBlobNr linkedNr = 0;
      // Only the link mode reports a link, and that link names the source table under its folder
      // name.
      EXPECT_EQ(dest->sbcBlobIsLink(recID, kBlobField, number, linkedTable, linkedNr), row.link) << row.mode;
      if (row.link) {
        EXPECT_EQ(linkedTable, N(u"bs"));
      }
    }
    // Every mode copies all three records, with or without blobs.
    EXPECT_EQ(seen, 3) << row.mode;
  }
}

// ---- Deleting records ------------------------------------------------------------------------

TEST_P(CursorSchemaStorageTest, DeleteRecordsDeletesOnlyWhatTheCursorShows) {
  // Ten records, ID 1 to 10.
  BuildIndexed(u"dr", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  TnxServerTableCursor* ranged = OpenOn(u"dr", u"ByID");
  Bytes low = Make(ranged, 3, ""), high = Make(ranged, 5, "");
  // IDs 3 to 5, bounds included.
  ASSERT_EQ(ranged->RangeSet(0, 0, false, low.data(), true, 0, 0, false, high.data(), true), 0);
  // DeleteRecords removes only the three records of the range.
  ASSERT_EQ(ranged->DeleteRecords(), 0) << platform::toUtf8(nxtest::pendingMessage());
  TnxServerTableCursor* filtered = OpenOn(u"dr");
  TnxFilterID filterID = 0;
  ASSERT_EQ(filtered->FilterAddCallback(
                nullptr, [](void*, const void* aRecord) {
                  std::int32_t id = 0;
                  std::memcpy(&id, aRecord, 4);
                  // The filter keeps IDs above 8, read from the first four bytes of the record.
                  return id > 8;
                },
                filterID, true),
            0);
  // Removes 9 and 10, the records the filter shows.
  ASSERT_EQ(filtered->DeleteRecords(), 0);
  EXPECT_EQ(IDsOf(u"dr", u"ByID"), (std::vector<std::int32_t>{1, 2, 6, 7, 8}));
  // ByGrp lost the same five keys as ByID.
  EXPECT_EQ(IDsOf(u"dr", u"ByGrp").size(), 5u);
  // Five records are left in the table, counted through the record engine whatever the cursor's
  // range.
  EXPECT_EQ(RecordCount(ranged), 5u);
  // A read-only cursor deletes nothing.
  TnxServerTableCursor* readOnly = OpenOn(u"dr", u"", smShared, db_, omReadOnly);
  // Only a non-zero result is required; the record count shows nothing was deleted.
  EXPECT_NE(readOnly->DeleteRecords(), 0);
  EXPECT_EQ(RecordCount(ranged), 5u);
}

// ---- Named streams ---------------------------------------------------------------------------

std::string streamText(TnxMemoryStream& aStream) {
  return std::string(static_cast<const char*>(aStream.Memory()), static_cast<std::size_t>(aStream.Size()));
}

TEST_P(CursorSchemaStorageTest, NamedStreamsCheckTheirNamesAndHideReservedOnes) {
  // An empty indexed table; the streams belong to the table, not to any record.
  BuildIndexed(u"ns", {});
  TnxServerTableCursor* cursor = OpenOn(u"ns");
  TnxOwned<TnxMemoryStream> data(platform::create<TnxMemoryStream>());
  data->Write("hello", 5);
  // Empty, a trailing space, a leading space, a "$" prefix and a non-ASCII letter: each write,
  // read and delete refuses them with nxErrInvalidName.
  for (const char16_t* bad : {u"", u"Trail ", u" Lead", u"$Reserved", u"bad\u00e9"}) {
    // The position is rewound before each write so each write would read the five bytes from the
    // start.
    data->SetPosition(0);
    EXPECT_EQ(cursor->TableStreamWrite(bad, *data), nxErrInvalidName) << platform::toUtf8(bad);
    EXPECT_EQ(cursor->TableStreamRead(bad, *data), nxErrInvalidName) << platform::toUtf8(bad);
    EXPECT_EQ(cursor->TableStreamDelete(bad), nxErrInvalidName) << platform::toUtf8(bad);
  }
  data->SetPosition(0);
  ASSERT_EQ(cursor->TableStreamWrite(u"Notes", *data), 0) << platform::toUtf8(nxtest::pendingMessage());
  // A reserved name is the engine's, written even through a read-only cursor.
  TnxServerTableCursor* readOnly = OpenOn(u"ns", u"", smShared, db_, omReadOnly);
  data->SetPosition(0);
  // An ordinary name through a read-only cursor fails.
  EXPECT_NE(readOnly->TableStreamWrite(u"Other", *data), 0);
  data->SetPosition(0);
  // The last argument lets the reserved name through, and the read-only cursor writes it.
  ASSERT_EQ(readOnly->sbcTableStreamWrite(u"$Internal", *data, true), 0)
      << platform::toUtf8(nxtest::pendingMessage());
  platform::TStringList names;
  // Hiding the reserved name refuses nothing: the thread's message stays.
  EnxBaseException::SetLastConvertedException(0, u"");
  ASSERT_EQ(cursor->TableStreamGetList(names), 0);
  EXPECT_EQ(platform::toUtf8(nxtest::pendingMessage()), "");
  EXPECT_GE(names.indexOf(u"Notes"), 0);
  // The plain list leaves out the reserved "$Internal".
  EXPECT_LT(names.indexOf(u"$Internal"), 0);
  // With true the list includes reserved names.
  ASSERT_EQ(cursor->sbcTableStreamGetList(names, true), 0);
  EXPECT_GE(names.indexOf(u"$Internal"), 0);
  TnxOwned<TnxMemoryStream> read(platform::create<TnxMemoryStream>());
  ASSERT_EQ(cursor->TableStreamRead(u"Notes", *read), 0);
  // Reads back the five bytes written under "Notes".
  EXPECT_EQ(streamText(*read), "hello");
  ASSERT_EQ(cursor->TableStreamDelete(u"Notes"), 0);
  ASSERT_EQ(cursor->TableStreamGetList(names), 0);
  // After the delete "Notes" is gone from the list.
  EXPECT_LT(names.indexOf(u"Notes"), 0);
}

// ---- Password -------------------------------------------------------------------------------

TEST_F(CursorSchemaTest, ChangePasswordTakesEffectForTheNextOpen) {
  {
    TnxOwned<TnxServerDataDict> dict(nxtest::tableDictionary(true));
    // Built with the password "old" directly through the folder.
    ASSERT_EQ(db_->Folder()->sfTableBuild(false, u"pt", u"old", false, dict.get(), tsPersistent), 0);
  }
  auto openWith = [&](const nxString& aPassword, TnxOpenMode aMode, TnxAbstractCursor*& aCursor) {
    // Opens "pt" with the given password and mode in db_; the result code shows whether the
    // password was accepted.
    return db_->CursorOpen(aCursor, u"pt", aPassword, aMode, smShared, 0, u"", -1, false, {}, 500, nullptr);
  };
  TnxAbstractCursor* cursor = nullptr;
  ASSERT_EQ(openWith(u"old", omReadWrite, cursor), 0);
  // The cursor hands back the password it was opened with.
  EXPECT_EQ(static_cast<TnxServerTableCursor*>(cursor)->sbcExtractPassword(), u"old");
  TnxAbstractCursor* reader = nullptr;
  ASSERT_EQ(openWith(u"old", omReadOnly, reader), 0);
  // A read-only cursor refuses to change the password.
  EXPECT_NE(reader->ChangePassword(u"other"), 0);
  // The change succeeds while the reader is still open.
  ASSERT_EQ(cursor->ChangePassword(u"new"), 0) << platform::toUtf8(nxtest::pendingMessage());
  TnxAbstractServerObject::Free(cursor);
  TnxAbstractServerObject::Free(reader);
  TnxAbstractCursor* again = nullptr;
  // The old password no longer opens the table; the new one does.
  EXPECT_NE(openWith(u"old", omReadWrite, again), 0);
  ASSERT_EQ(openWith(u"new", omReadWrite, again), 0);
  TnxAbstractServerObject::Free(again);
  // A table without encryption has no password to change.
  BuildIndexed(u"np", {});
  TnxServerTableCursor* plain = OpenOn(u"np");
  // A table built with the cursor test dictionary refuses with nxErrNotSupported.
  EXPECT_EQ(plain->ChangePassword(u"x"), nxErrNotSupported);
}

// ---- LSN and graveyard queries -------------------------------------------------------------

// A cacheable table: the sequential access index, "ByID", the LSN and
// RefNr fields and the graveyard.
TnxServerDataDict* cacheableDictionary() {
  // Made from scratch: ID and Name, then ByID on field 0.
  TnxServerDataDict* dict = platform::create<TnxServerDataDict>();
  dict->FieldsDescriptor()->AddField(u"ID", u"", nxtInt32, 0, 0, false);
  dict->FieldsDescriptor()->AddField(u"Name", u"", nxtShortString, 20, 0, false);
  TnxIndexDescriptor* index = dict->EnsureIndicesDescriptor()->AddIndex(u"ByID", 0, idNone, u"");
  platform::objectAs<TnxCompKeyDescriptor>(index->KeyDescriptor())->Add(0);
  // Marks the dictionary cacheable, which gives the table its LSN and RefNr fields and the
  // graveyard.
  dict->MakeCacheable(true);
  return dict;
}

TEST_P(CursorSchemaStorageTest, DeletedRecordsComeFromTheGraveyardInLSNOrder) {
  Build(u"gy", cacheableDictionary());
  TnxServerTableCursor* cursor = OpenOn(u"gy", u"ByID");
  // Six records, so one is left after the five deletes.
  for (std::int32_t id = 1; id <= 6; ++id) ASSERT_EQ(Insert(cursor, id, "g"), 0);
  std::vector<TnxRefNr> deleted;
  Bytes record = RecordOf(cursor);
  ASSERT_EQ(cursor->SetToBegin(), 0);
  // Deletes the first five in ByID order, keeping each one's reference number.
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(cursor->RecordGetNext(nxltNoLock, record.data()), 0);
    deleted.push_back(cursor->sacGetRefNr());
    ASSERT_EQ(cursor->RecordDelete(nullptr, 0), 0);
  }
  TnxRecordCacheInfos all;
  TnxLSN current = 0;
  // Asks from LSN 0 for up to 100 deleted records; current receives an LSN.
  ASSERT_EQ(cursor->GetDeletedRecords(0, all, 100, &current), 0) << platform::toUtf8(nxtest::pendingMessage());
  ASSERT_EQ(all.size(), 5u);
  for (std::size_t i = 0; i < all.size(); ++i) {
    // Returned in deletion order, each with a larger modify LSN than the one before.
    EXPECT_EQ(all[i].rciRefNr, deleted[i]) << i;
    if (i > 0) {
      EXPECT_GT(all[i].rciModifyLSN, all[i - 1].rciModifyLSN) << i;
    }
  }
  // When everything is returned, current is the table's current LSN.
  EXPECT_EQ(current, cursor->stcGetCurrentLSN());
  TnxRecordCacheInfos two;
  // Limited to 2: the first two deleted records, and current is the second one's LSN, the point to
  // continue from.
  ASSERT_EQ(cursor->GetDeletedRecords(0, two, 2, &current), 0);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1].rciRefNr, deleted[1]);
  EXPECT_EQ(current, two[1].rciModifyLSN);
  // From the second on: the three after it.
  TnxRecordCacheInfos later;
  // Starting at the second record's LSN gives only the records after it: deleted[2] to deleted[4].
  ASSERT_EQ(cursor->GetDeletedRecords(two[1].rciModifyLSN, later, 100, nullptr), 0);
  ASSERT_EQ(later.size(), 3u);
  EXPECT_EQ(later[0].rciRefNr, deleted[2]);
  TnxRecordCacheInfos none;
  // Nothing lies after the last LSN: nxErrEOF with an empty list.
  EXPECT_EQ(cursor->GetDeletedRecords(all.back().rciModifyLSN, none, 2, &current), nxErrEOF);
  EXPECT_TRUE(none.empty());
  // A table without graveyard has nothing to answer with.
  BuildIndexed(u"ng", {1});
  TnxServerTableCursor* plain = OpenOn(u"ng");
  // Both queries report nxErrNoAssociatedIndex.
  EXPECT_EQ(plain->GetDeletedRecords(0, none, 2, nullptr), nxErrNoAssociatedIndex);
  TnxLSN lsn = 1;
  TnxRefNr refNr = 1;
  EXPECT_EQ(plain->ContainsLSNRefNr(lsn, refNr), nxErrNoAssociatedIndex);
}

TEST_P(CursorSchemaStorageTest, ContainsLSNRefNrMatchesTheHalvesOfOneRecord) {
  Build(u"cl", cacheableDictionary());
  TnxServerTableCursor* cursor = OpenOn(u"cl", u"ByID");
  for (std::int32_t id = 1; id <= 3; ++id) ASSERT_EQ(Insert(cursor, id, "c"), 0);
  // The special fields info gives the offset of the modify LSN in a record buffer.
  TnxSpecialFieldsInfo* sfi = cursor->Table()->SFI();
  // A negative entry would mean no modify LSN field.
  ASSERT_GE(sfi->sfiFields[sftModifyLSN], 0);
  // The second record's two halves, and the third's.
  Bytes record = RecordOf(cursor);
  TnxLSN lsns[2] = {};
  TnxRefNr refs[2] = {};
  ASSERT_EQ(cursor->SetToBegin(), 0);
  // Skips the first record; the loop reads the second and third.
  ASSERT_EQ(cursor->RecordGetNext(nxltNoLock, record.data()), 0);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(cursor->RecordGetNext(nxltNoLock, record.data()), 0);
    refs[i] = cursor->sacGetRefNr();
    // Copies the 8-byte modify LSN straight from the record buffer at its offset.
    std::memcpy(&lsns[i], record.data() + sfi->sfiOffsets[sftModifyLSN], 8);
  }
  // The two records must have different LSNs for the mismatch row to mean anything.
  ASSERT_NE(lsns[0], lsns[1]);
  struct Row {
    const char* what;
    TnxLSN lsn;
    TnxRefNr refNr;
    TnxResult code;
    TnxLSN lsnAfter;
    TnxRefNr refNrAfter;
  } rows[] = {
      {"LSN finds its reference", lsns[0], 0, 0, lsns[0], refs[0]},
      {"LSN and its reference", lsns[0], refs[0], 0, lsns[0], refs[0]},
      {"LSN of another record", lsns[1], refs[0], nxErrKeyOrRecDeleted, lsns[1], refs[0]},
      {"unknown LSN", lsns[1] + 1000, 0, nxErrRecordNotFound, lsns[1] + 1000, 0},
      {"reference finds its LSN", 0, refs[1], 0, lsns[1], refs[1]},
      {"unknown reference", 0, refs[1] + 123456, nxErrRecordNotFound, 0, refs[1] + 123456},
  };
  for (const Row& row : rows) {
    TnxLSN lsn = row.lsn;
    TnxRefNr refNr = row.refNr;
    // Copies are passed, so each row starts from its own values.
    EXPECT_EQ(cursor->ContainsLSNRefNr(lsn, refNr), row.code) << row.what;
    EXPECT_EQ(lsn, row.lsnAfter) << row.what;
    EXPECT_EQ(refNr, row.refNrAfter) << row.what;
  }
}

// Runs each storage test twice, named Disk for false and Memory for true, the value
// CursorSchemaStorageTest::SetUp puts into memory_.
INSTANTIATE_TEST_SUITE_P(Storage, CursorSchemaStorageTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& aInfo) { return aInfo.param ? "Memory" : "Disk"; });

}  // namespace
