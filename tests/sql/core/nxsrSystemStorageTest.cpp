// The cursor wrapper over real tables of the server engine on the fault file
// system: states and their messages, navigation flags, memo BLOBs, keys,
// record locks between two sessions, and the two call forms.
#include "nxsrSystemStorage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nxExpectCode.h"
#include "nxllBde.h"
#include "nxllStreams.h"
#include "nxsqlProxiesTestSupport.h"
#include "plCodePage.h"

namespace nxtest {
namespace {

// Runs TnxsdCursorWrapper over real tables built through ProxyTest, using its database and engine.
class CursorWrapperTest : public ProxyTest {
 protected:
  void TearDown() override {
    // Wrappers are released newest first, and the second session is freed before the base fixture
    // tears down the server they use.
    for (auto it = wrappers_.rbegin(); it != wrappers_.rend(); ++it) (*it)->Release();
    wrappers_.clear();
    // std::exchange nulls the member while the old session is freed.
    if (otherSession_) TnxAbstractServerObject::Free(std::exchange(otherSession_, nullptr));
    ProxyTest::TearDown();
  }

  // A log-like table: ID, a name, a memo and a wide memo, with an index over
  // (ID, Seq) named "ByKey".
  void BuildLog(const nxString& aName = u"Log") {
    // Field numbers are ID 0, Seq 1, Name 2, Memo 3 and Wide 4; the tests rely on these, as in
    // RawBlob(…, 3) and GetFieldIndex("Wide") giving 4.
    TnxServerDataDict* dict = proxyDictionary({{u"ID", nxtInt32},
                                               {u"Seq", nxtInt32},
                                               {u"Name", nxtNullString, 20},
                                               {u"Memo", nxtBlobMemo},
                                               {u"Wide", nxtBlobWideMemo}});
    // The key is ID then Seq, so FindKey on this index takes two values.
    addIndex(dict, u"ByKey", idNone, {0, 1});
    Build(aName, dict);
  }
  TnxsdCursorWrapper* Wrap(TnxAbstractCursor* aCursor, const nxString& aName = u"Log", bool aFirst = true) {
    TnxsdCursorWrapper* wrapper = platform::create<TnxsdCursorWrapper>(aCursor, aName, aFirst);
    // The Release in TearDown balances this AddRef.
    wrapper->AddRef();  // the fixture's reference; interface references come and go
    wrappers_.push_back(wrapper);
    return wrapper;
  }
  TnxsdCursorWrapper* OpenWrapper(const nxString& aName = u"Log", const nxString& aIndex = u"") {
    TnxAbstractCursor* cursor = nullptr;
    // An empty aIndex opens the cursor without naming an index.
    EXPECT_EQ(db_->CursorOpen(cursor, aName, u"", omReadWrite, smShared, 0, aIndex, -1, true, {}, 500, nullptr), 0);
    return Wrap(cursor, aName);
  }
  // A wrapper of a second session on the same database.
  TnxsdCursorWrapper* OpenOtherSession(const nxString& aName = u"Log") {
    TnxAbstractSession* session = nullptr;
    EXPECT_EQ(engine_->SessionOpen(session, u"other", u"pw", u"test2", 0), 0);
    // Only one other session is kept, so a second call replaces the one TearDown frees.
    otherSession_ = session;
    TnxAbstractDatabase* db = nullptr;
    EXPECT_EQ(session->DatabaseOpen(db, u"Path", u"/data/db", nullptr, omReadWrite, smShared, 0), 0);
    TnxAbstractCursor* cursor = nullptr;
    EXPECT_EQ(static_cast<TnxServerDatabase*>(db)->CursorOpen(cursor, aName, u"", omReadWrite, smShared, 0, u"", -1,
                                                             true, {}, 500, nullptr),
              0);
    return Wrap(cursor, aName);
  }
  // Appends rows (ID, Seq, Name) through the wrapper.
  static void AddRows(TnxsdCursorWrapper* aWrapper, const std::vector<std::int32_t>& aIds) {
    for (std::int32_t id : aIds) {
      aWrapper->DoInsert();
      aWrapper->DoSetFieldByName(u"ID", id);
      // Seq is ten times the ID and Name is "row" plus the ID. For example, ID 2 gives Seq 20 and
      // Name "row2", which FindKeyOnATwoFieldIndex searches for.
      aWrapper->DoSetFieldByName(u"Seq", id * 10);
      aWrapper->DoSetFieldByName(u"Name", nxString(u"row") + platform::fromUtf8(std::to_string(id)));
      aWrapper->DoPost();
    }
  }
  static std::int32_t CurrentId(TnxsdCursorWrapper* aWrapper) { return aWrapper->_GetFieldByName(u"ID").toInt32(); }
  // The stored bytes of a BLOB field of the wrapper's current record.
  static std::string RawBlob(TnxsdCursorWrapper* aWrapper, std::int32_t aField) {
    TnxAbstractCursor* cursor = aWrapper->Cursor();
    // Reads the record without a lock straight from the cursor, so the bytes are the stored form,
    // not the wrapper's converted text. A null field gives "".
    PnxRecordBuffer record = cursor->RecordBufferAlloc();
    EXPECT_EQ(cursor->RecordGet(nxltNoLock, record), 0);
    TnxBlobNr blobNr = 0;
    bool isNull = false;
    cursor->FieldsDescriptor()->GetRecordField(aField, record, isNull, &blobNr);
    std::string bytes;
    if (!isNull) {
      const TnxRecID recID = cursor->acGetRecID(record);
      std::uint32_t length = 0;
      EXPECT_EQ(cursor->BlobGetLength(recID, aField, blobNr, length, false, nullptr), 0);
      TnxMemoryStream stream;
      // A zero-length BLOB skips the read and leaves the stream empty.
      if (length) {
        EXPECT_EQ(cursor->BlobRead(recID, aField, blobNr, 0, length, stream, false, nullptr), 0);
      }
      bytes.assign(static_cast<const char*>(stream.Memory()), std::size_t(stream.Size()));
    }
    // The buffer from RecordBufferAlloc is freed here before returning.
    cursor->RecordBufferFree(record);
    return bytes;
  }

  std::vector<TnxsdCursorWrapper*> wrappers_;
  TnxAbstractSession* otherSession_ = nullptr;
};

TEST_F(CursorWrapperTest, StateRulesRaiseTheirMessages) {
  BuildLog();
  TnxsdCursorWrapper* w = OpenWrapper();
  struct Case {
    const char* what;
    void (*prepare)(TnxsdCursorWrapper*);
    void (*act)(TnxsdCursorWrapper*);
    const char16_t* message;
  } cases[] = {
      {"Post after creation", [](TnxsdCursorWrapper*) {}, [](TnxsdCursorWrapper* x) { x->DoPost(); },
       u"Not in Insert or Edit mode"},
      {"PostBuffer in browse", [](TnxsdCursorWrapper*) {}, [](TnxsdCursorWrapper* x) { x->DoPostBuffer(); },
       u"Not in Insert or Edit mode"},
      {"Cancel in browse", [](TnxsdCursorWrapper*) {}, [](TnxsdCursorWrapper* x) { x->DoCancel(); },
       u"Not in Insert or Edit mode"},
      {"setter in browse", [](TnxsdCursorWrapper*) {},
       [](TnxsdCursorWrapper* x) { x->DoSetFieldByName(u"ID", 1); }, u"Not in Insert or Edit mode"},
      {"Insert twice", [](TnxsdCursorWrapper* x) { x->DoInsert(); }, [](TnxsdCursorWrapper* x) { x->DoInsert(); },
       u"Already in Insert or Edit mode"},
      {"Edit while inserting", [](TnxsdCursorWrapper* x) { x->DoInsert(); },
       [](TnxsdCursorWrapper* x) { x->DoEditBuffer(); }, u"Already in Insert or Edit mode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case prepares its state, expects the action to raise a message containing the expected
    // text, then cancels any insert or edit so the next case starts in browse.
    c.prepare(w);
    try {
      c.act(w);
      ADD_FAILURE() << "no exception";
    } catch (const EnxBaseException& e) {
      EXPECT_NE(e.Message().find(c.message), nxString::npos) << platform::toUtf8(e.Message());
    }
    if (w->State() != nxdsBrowse) w->DoCancel();
  }
}

TEST_F(CursorWrapperTest, InterfaceAnswersUnexpectedAndPlainMethodRaises) {
  BuildLog();
  TnxsdCursorWrapper* w = OpenWrapper();
  // The same wrapper answers both through interfaces and through its own Do and underscore
  // methods.
  TnxIntfPtr<InxCursor> cursor = nxSupports<InxCursor>(static_cast<TnxInterfacedObject*>(w));
  ASSERT_TRUE(cursor);
  EXPECT_TRUE(nxSupports<InxExtendableServerObject>(static_cast<TnxInterfacedObject*>(w)));
  TnxIntfPtr<InxErrorInt> errors = nxSupports<InxErrorInt>(static_cast<TnxInterfacedObject*>(w));
  ASSERT_TRUE(errors);

  // Interface calls report a failed state rule as this code instead of throwing, and LastError
  // stays empty. A second Insert fails because the wrapper is already inserting.
  EXPECT_EQ(cursor->Post(), std::int32_t(0x8000FFFFu));
  EXPECT_EQ(cursor->Insert(), 0);
  EXPECT_EQ(cursor->Insert(), std::int32_t(0x8000FFFFu));
  EXPECT_EQ(cursor->Cancel(), 0);
  nxString name;
  EXPECT_EQ(cursor->GetFieldName(99, name), std::int32_t(0x8000FFFFu));
  EXPECT_EQ(errors->LastError(), u"");

  // The underscore forms throw EnxSafeCallException on the same failures and pass silently on
  // success.
  EXPECT_THROW(w->_Post(), EnxSafeCallException);
  EXPECT_THROW(w->_GetFieldName(-1), EnxSafeCallException);
  EXPECT_NO_THROW(w->_Insert());
  EXPECT_NO_THROW(w->_Cancel());
}

TEST_F(CursorWrapperTest, FieldDescriptionsByNumberAndName) {
  BuildLog();
  TnxsdCursorWrapper* w = OpenWrapper();
  std::int32_t type = 0, length = 0, count = 0, index = 0;
  bool required = true;
  nxString table;
  ASSERT_EQ(w->GetFieldType(0, type), 0);
  // Field type codes are the field type plus 100, as the Memo check below also shows.
  EXPECT_EQ(type, 108);  // nxtInt32 + 100
  ASSERT_EQ(w->GetFieldType(3, type), 0);
  EXPECT_EQ(type, 100 + std::int32_t(nxtBlobMemo));
  ASSERT_EQ(w->GetFieldLength(2, length), 0);
  EXPECT_EQ(length, 20);
  ASSERT_EQ(w->GetFieldRequired(0, required), 0);
  EXPECT_FALSE(required);
  ASSERT_EQ(w->GetFieldCount(count), 0);
  EXPECT_EQ(count, 5);
  ASSERT_EQ(w->GetFieldIndex(u"Wide", index), 0);
  EXPECT_EQ(index, 4);
  // An unknown name still succeeds and gives index -1.
  ASSERT_EQ(w->GetFieldIndex(u"Missing", index), 0);
  EXPECT_EQ(index, -1);
  EXPECT_EQ(w->_GetFieldName(2), u"Name");
  ASSERT_EQ(w->GetTableName(table), 0);
  EXPECT_EQ(table, u"Log");
}

TEST_F(CursorWrapperTest, EmptyTableFlagsAfterLastAndEmptyTable) {
  BuildLog();
  TnxsdCursorWrapper* w = OpenWrapper();
  // On an empty table, Last leaves the wrapper at both Bof and Eof.
  w->_Last();
  EXPECT_TRUE(w->_Bof());
  EXPECT_TRUE(w->_Eof());

  AddRows(w, {1, 2, 3});
  EXPECT_EQ(w->_RecordCount(), 3u);
  w->_Last();
  EXPECT_FALSE(w->_Bof());
  EXPECT_EQ(CurrentId(w), 3);
  w->_First();
  EXPECT_FALSE(w->_Eof());
  EXPECT_EQ(CurrentId(w), 1);
  w->_Next();
  EXPECT_EQ(CurrentId(w), 2);
  w->_Prior();
  EXPECT_EQ(CurrentId(w), 1);
  // A Prior from the first record does not move; it sets Bof.
  w->_Prior();
  EXPECT_TRUE(w->_Bof());

  // Emptying returns the wrapper to the empty-table flags and a count of 0.
  w->_EmptyTable();
  EXPECT_TRUE(w->_Bof());
  EXPECT_TRUE(w->_Eof());
  EXPECT_EQ(w->_RecordCount(), 0u);
}

TEST_F(CursorWrapperTest, LogRowWithMemosReadsBack) {
  BuildLog();
  TnxsdCursorWrapper* w = OpenWrapper();
  const nxString memo = u"SELECT * FROM 問題 WHERE 区分 = 'ア'";
  const nxString wide = u"wide 𠀋 text ○×";
  w->_Insert();
  w->_SetFieldByName(u"ID", 7);
  w->_SetFieldByName(u"Name", u"statement");
  w->SetBlobValue(u"Memo", memo);
  w->SetBlobValue(u"Wide", wide);
  w->_Post();

  TnxsdCursorWrapper* reader = OpenWrapper();
  EXPECT_EQ(CurrentId(reader), 7);
  EXPECT_EQ(reader->_GetFieldByName(u"Name").toString(), u"statement");
  EXPECT_EQ(reader->GetBlob(u"Memo"), memo);
  EXPECT_EQ(reader->GetBlob(u"Wide"), wide);
  // The memo is kept in the field's storage code page, the wide memo as UTF-16.
  EXPECT_EQ(RawBlob(reader, 3), platform::encodeText(memo, 932));
  EXPECT_EQ(RawBlob(reader, 4).size(), wide.size() * 2);
}

TEST_F(CursorWrapperTest, EmptyTextLeavesNullAndShorterTextTruncates) {
  BuildLog();
  TnxsdCursorWrapper* w = OpenWrapper();
  w->_Insert();
  w->_SetFieldByName(u"ID", 1);
  // Empty text leaves the field NULL, with no stored bytes, instead of storing an empty BLOB.
  w->SetBlobValue(u"Memo", u"");
  w->SetBlobValue(u"Wide", u"a rather long first text");
  w->_Post();
  EXPECT_TRUE(w->_GetFieldByName(u"Memo").isNull());
  EXPECT_EQ(RawBlob(w, 3), "");
  EXPECT_EQ(w->GetBlob(u"Memo"), u"");

  w->_Edit();
  w->SetBlobValue(u"Wide", u"short");
  w->_Post();
  EXPECT_EQ(w->GetBlob(u"Wide"), u"short");
  // "short" is 5 UTF-16 units, so 10 bytes: the shorter text replaces the longer one completely
  // instead of overwriting only its start.
  EXPECT_EQ(RawBlob(w, 4).size(), 10u);

  w->_Edit();
  w->SetBlobValue(u"Wide", u"");
  w->_Post();
  EXPECT_TRUE(w->_GetFieldByName(u"Wide").isNull());
  EXPECT_EQ(w->GetBlob(u"Wide"), u"");
}

TEST_F(CursorWrapperTest, BlobAccessRefusesUnknownAndNonMemoFields) {
  BuildLog();
  TnxsdCursorWrapper* w = OpenWrapper();
  AddRows(w, {1});
  const struct {
    const char16_t* field;
    TnxResult code;
  } cases[] = {{u"Nope", nxErrInvalidFieldName}, {u"ID", nxErrInvalidFieldType}, {u"Name", nxErrInvalidFieldType}};
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.field));
    expectCode([&] { w->GetBlob(c.field); }, c.code);
    // The setter runs in edit mode, so its failure comes from the field and not from the
    // browse-state rule.
    w->_Edit();
    expectCode([&] { w->SetBlobValue(c.field, u"x"); }, c.code);
    w->_Cancel();
  }
}

TEST_F(CursorWrapperTest, DeleteMovesToPriorElseNextElseEof) {
  BuildLog();
  TnxsdCursorWrapper* w = OpenWrapper();
  AddRows(w, {1, 2, 3});
  w->_First();
  w->_Next();
  w->_Delete();  // 2: the previous record is 1
  EXPECT_EQ(CurrentId(w), 1);
  EXPECT_FALSE(w->_Bof());
  w->_Delete();  // 1: no previous record, the next is 3
  EXPECT_TRUE(w->_Bof());
  EXPECT_FALSE(w->_Eof());
  EXPECT_EQ(CurrentId(w), 3);
  w->_Delete();  // 3: none left
  EXPECT_TRUE(w->_Bof());
  EXPECT_TRUE(w->_Eof());
  EXPECT_EQ(w->_RecordCount(), 0u);
}

TEST_F(CursorWrapperTest, FindKeyOnATwoFieldIndex) {
  BuildLog();
  AddRows(OpenWrapper(), {1, 2, 3});
  TnxsdCursorWrapper* w = OpenWrapper(u"Log", u"ByKey");
  // The first argument plays no part in the lookup. (2, 20) matches row 2 because Seq is ten times
  // the ID; (2, 21) matches nothing.
  EXPECT_TRUE(w->FindKey(u"ignored", {platform::Variant(2), platform::Variant(20)}));
  EXPECT_EQ(w->_GetFieldByName(u"Name").toString(), u"row2");
  EXPECT_FALSE(w->FindKey(u"ignored", {platform::Variant(2), platform::Variant(21)}));
  // One value for the two-field key raises instead of matching a partial key.
  EXPECT_THROW(w->FindKey(u"ignored", {platform::Variant(2)}), EnxBaseException);
}

TEST_F(CursorWrapperTest, EditOfARecordLockedElsewhereRaisesAndChangesNothing) {
  BuildLog();
  TnxsdCursorWrapper* mine = OpenWrapper();
  AddRows(mine, {1, 2});
  mine->_First();
  TnxsdCursorWrapper* theirs = OpenOtherSession();
  ASSERT_EQ(CurrentId(theirs), 1);

  mine->_Edit();
  mine->_SetFieldByName(u"Name", u"mine");
  // While mine holds the record in edit, their edit raises with the record-locked code and leaves
  // them in browse.
  expectCode<EnxBaseDictionaryException>([&] { theirs->DoEdit(); }, nxErrRecordLockedByOther);
  EXPECT_EQ(theirs->State(), nxdsBrowse);
  // The interface form answers the same conflict with the failure code instead of throwing.
  EXPECT_EQ(theirs->Edit(), std::int32_t(0x8000FFFFu));
  EXPECT_EQ(theirs->State(), nxdsBrowse);
  EXPECT_EQ(theirs->_GetFieldByName(u"Name").toString(), u"row1");
  // Nothing of theirs can be written over the change in progress.
  EXPECT_THROW(theirs->DoPost(), EnxBaseException);
  EXPECT_THROW(theirs->DoSetFieldByName(u"ID", 99), EnxBaseException);
  mine->_Post();

  // Repositioning re-reads the record, so their wrapper sees the value mine posted.
  theirs->_First();
  EXPECT_EQ(theirs->_GetFieldByName(u"Name").toString(), u"mine");
}

TEST_F(CursorWrapperTest, NavigationOutOfEditReleasesTheLock) {
  BuildLog();
  TnxsdCursorWrapper* mine = OpenWrapper();
  AddRows(mine, {1, 2});
  TnxsdCursorWrapper* theirs = OpenOtherSession();
  const struct {
    const char* what;
    void (*leave)(TnxsdCursorWrapper*);
  } cases[] = {
      {"Next", [](TnxsdCursorWrapper* x) { x->_Next(); }},
      {"First", [](TnxsdCursorWrapper* x) { x->_First(); }},
      {"Cancel", [](TnxsdCursorWrapper* x) { x->_Cancel(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    mine->_First();
    theirs->_First();
    mine->_Edit();
    EXPECT_THROW(theirs->DoEdit(), EnxBaseDictionaryException);
    // Leaving edit by Next, First or Cancel must return mine to browse and free the record, so
    // their edit then succeeds.
    c.leave(mine);
    EXPECT_EQ(mine->State(), nxdsBrowse);
    EXPECT_NO_THROW(theirs->_Edit());
    theirs->_Cancel();
  }
}

TEST_F(CursorWrapperTest, EditOfADeletedRecordRaisesAndStaysInBrowse) {
  BuildLog();
  TnxsdCursorWrapper* mine = OpenWrapper();
  AddRows(mine, {1, 2});
  mine->_First();
  TnxsdCursorWrapper* other = OpenWrapper();
  ASSERT_EQ(CurrentId(other), 1);
  // The other wrapper is in the same session and deletes the record that mine is still on.
  other->_Delete();

  EXPECT_THROW(mine->DoEdit(), EnxBaseDictionaryException);
  EXPECT_EQ(mine->State(), nxdsBrowse);
  // Post after the failed edit raises because the wrapper never left browse; only the other row
  // remains.
  EXPECT_THROW(mine->_Post(), EnxSafeCallException);
  EXPECT_EQ(mine->_RecordCount(), 1u);
}

}  // namespace
}  // namespace nxtest
