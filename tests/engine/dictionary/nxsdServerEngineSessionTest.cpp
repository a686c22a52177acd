// Sessions, databases, transaction contexts, cursors and statements over the
// fake engine: the road of a client from session open to batches, the
// ownership lists, the conveniences and what the base classes refuse.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "nxllBde.h"
#include "nxllException.h"
#include "nxllSessionNotifications.h"
#include "nxllUtils.h"
#include "nxsdFilterEngineHub.h"
#include "nxsdFilterEngineSimpleExpression.h"
#include "nxsdQuestionBank.h"
#include "nxsdServerEngine.h"
#include "plString.h"
#include "nxExpectCode.h"
#include "nxFakeServerEngine.h"
#include "nxStepBound.h"

namespace {

// The path the table is stored under and the target of the alias BANK; opening a database by
// "Path" with it reaches the table directly, while "Name" and TableExists go through the alias.
const nxString kPath = u"/bank";

// Each test gets a new engine holding one table, the alias BANK and one open session. TearDown
// frees only that session and then expects every engine count to be zero. So whatever a test
// leaves open under the session, such as databases, contexts, cursors and statements, must be
// freed with it. Any other session a test opens must be closed by that test.
class ServerSessions : public ::testing::Test {
 protected:
  // Utils and the data dictionary are initialized before the engine is created, and TearDown
  // finalizes them in reverse order after the engine is freed.
  void SetUp() override {
    nxllUtilsInitialize();
    nxsdDataDictionaryInitialize(std::span<const nxString>());
    engine = platform::create<TnxFakeServerEngine>();
    auto dict = nxsdtest::questionBank({.ownLocale = true, .refNr = true, .nested = false});
    table = &engine->feStore.AddTable(kPath, u"qbnk", *dict);
    engine->feStore.aliases[u"BANK"] = kPath;
    TnxAbstractSession* s = nullptr;
    // If this ASSERT fails, SetUp returns early with session still null, which the null check in
    // TearDown allows for.
    ASSERT_EQ(engine->SessionOpen(s, u"learner", u"pw", u"direct", 0), 0);
    session = static_cast<TnxFakeSession*>(s);
  }
  void TearDown() override {
    // Tests that close the session themselves set it to null first, so it is never freed twice.
    if (session) TnxAbstractServerObject::Free(session);
    // These five checks catch any object that freeing the session did not take with it.
    EXPECT_EQ(engine->SessionCount(), 0);
    EXPECT_EQ(engine->DatabaseCount(), 0);
    EXPECT_EQ(engine->TransContextCount(), 0);
    EXPECT_EQ(engine->CursorCount(), 0);
    EXPECT_EQ(engine->StatementCount(), 0);
    platform::TObject::free(engine);
    nxsdDataDictionaryFinalize();
    nxllUtilsFinalize();
  }

  // A null context makes the database create and own its own context, as
  // DatabaseWithoutContextOwnsOneAndFreesIt shows. The helper uses EXPECT because gtest's ASSERT
  // macros only work in functions returning void.
  TnxFakeDatabase* OpenDatabase(TnxAbstractTransContext* aContext = nullptr) {
    TnxAbstractDatabase* db = nullptr;
    EXPECT_EQ(session->DatabaseOpen(db, u"Path", kPath, aContext, omReadWrite, smShared, 0), 0);
    return static_cast<TnxFakeDatabase*>(db);
  }
  // An empty index name reads rows in insertion order and "ID" reads them in index order, as
  // JapaneseRowsReadForwardAndBack shows.
  TnxFakeCursor* OpenCursor(TnxAbstractDatabase* aDb, const nxString& aIndex = {}) {
    TnxAbstractCursor* cursor = nullptr;
    EXPECT_EQ(aDb->CursorOpen(cursor, u"qbnk", u"", omReadWrite, smShared, 0, aIndex, -1, false, {}, 0, nullptr), 0);
    return static_cast<TnxFakeCursor*>(cursor);
  }
  // The field number is the descriptor's index for the name. The same number selects the field for
  // Get/SetFieldAsVariantSelf and for Fields(...)->fdOffset.
  std::int32_t Field(TnxAbstractCursor* aCursor, const nxString& aName) {
    return aCursor->FieldsDescriptor()->GetFieldFromName(aName);
  }
  // Inserts a question; memo empty: the field stays NULL.
  void Insert(TnxAbstractCursor* aCursor, std::int32_t aID, const nxString& aExam, const nxString& aMemo = {}) {
    // Each insert fills a fresh buffer, so fields that are never set, such as ANSWER and
    // QUEST_FIG, stay NULL in the stored record.
    PnxRecordBuffer buffer = aCursor->RecordBufferAlloc();
    aCursor->SetFieldAsVariantSelf(buffer, Field(aCursor, u"ID"), platform::Variant(aID));
    aCursor->SetFieldAsVariantSelf(buffer, Field(aCursor, u"EXAM_NAME"), platform::Variant(aExam));
    if (!aMemo.empty()) aCursor->SetFieldAsVariantSelf(buffer, Field(aCursor, u"QUEST_STATE"), platform::Variant(aMemo));
    EXPECT_EQ(aCursor->RecordInsert(nxltNoLock, buffer, nullptr), 0);
    // The buffer is freed after the insert, so the cursor must keep its own copy of the record.
    aCursor->RecordBufferFree(buffer);
  }
  // Steps from one end to the other and collects the IDs. The final result must be EOF going
  // forward and BOF going back, so a read that stops on any other error fails the check. If
  // StepBound runs out first, result is still 0 and the check fails too.
  std::vector<std::int32_t> ReadIDs(TnxAbstractCursor* aCursor, bool aForward = true) {
    std::vector<std::int32_t> ids;
    PnxRecordBuffer buffer = aCursor->RecordBufferAlloc();
    // The ternary serves as a statement, placing the cursor before the first or after the last
    // record.
    aForward ? aCursor->SetToBegin() : aCursor->SetToEnd();
    TnxResult result = 0;
    nxtest::StepBound step;
    while (step() && (result = aForward ? aCursor->RecordGetNext(nxltNoLock, buffer)
                              : aCursor->RecordGetPrior(nxltNoLock, buffer)) == 0)
      ids.push_back(aCursor->GetFieldAsVariantSelf(buffer, Field(aCursor, u"ID")).toInt32());
    EXPECT_EQ(result, aForward ? nxErrEOF : nxErrBOF);
    aCursor->RecordBufferFree(buffer);
    return ids;
  }

  TnxFakeServerEngine* engine = nullptr;
  TnxFakeSession* session = nullptr;
  // Points into the engine's store and stays valid until TearDown frees the engine. Tests read its
  // rows, refNrs and blobs directly to compare against what the cursor gives.
  TnxFakeTable* table = nullptr;
};

// ---- The main road ----------------------------------------------------------------

TEST_F(ServerSessions, JapaneseRowsReadForwardAndBack) {
  // IDs are inserted as 3, 1, 2. Without an index the cursor reads them back as 3, 1, 2 and
  // backward as 2, 1, 3.
  TnxFakeDatabase* db = OpenDatabase();
  TnxFakeCursor* cursor = OpenCursor(db);
  const std::vector<nxString> exams = {u"令和6年秋期", u"平成31年春期", u"ミルフェタ試験"};
  Insert(cursor, 3, exams[0], u"次のうち、正しいものはどれか。");
  Insert(cursor, 1, exams[1]);
  Insert(cursor, 2, exams[2]);
  EXPECT_EQ(ReadIDs(cursor), (std::vector<std::int32_t>{3, 1, 2}));
  EXPECT_EQ(ReadIDs(cursor, false), (std::vector<std::int32_t>{2, 1, 3}));

  // The first record in insertion order is ID 3, the only one given a memo. Its ANSWER was never
  // set and reads as Null.
  PnxRecordBuffer buffer = cursor->RecordBufferAlloc();
  cursor->SetToBegin();
  ASSERT_EQ(cursor->RecordGetNext(nxltNoLock, buffer), 0);
  EXPECT_EQ(cursor->GetFieldAsVariantSelf(buffer, Field(cursor, u"EXAM_NAME")).toString(), exams[0]);
  EXPECT_EQ(cursor->GetFieldAsVariantSelf(buffer, Field(cursor, u"QUEST_STATE")).toString(),
            u"次のうち、正しいものはどれか。");
  EXPECT_TRUE(cursor->GetFieldAsVariantSelf(buffer, Field(cursor, u"ANSWER")).isNull());
  cursor->RecordBufferFree(buffer);

  // In the order of the ID index's key engine.
  TnxFakeCursor* byID = OpenCursor(db, u"ID");
  // The ID index sorts 1, 2, 3 whatever the insertion order was, and reverses the same way.
  EXPECT_EQ(ReadIDs(byID), (std::vector<std::int32_t>{1, 2, 3}));
  EXPECT_EQ(ReadIDs(byID, false), (std::vector<std::int32_t>{3, 2, 1}));
  // Closing the database also closes both cursors opened on it, which the zero CursorCount
  // confirms.
  EXPECT_EQ(TnxAbstractServerObject::Close(db), 0);
  EXPECT_EQ(engine->CursorCount(), 0);
}

// One comparison "field > value" as CANExpr bytes: header, a binary node, a
// field node, a constant node, then the literals.
std::vector<std::uint8_t> greaterThan(std::uint16_t aFieldNumber, const std::string& aName, std::int32_t aValue) {
  // The literal area holds the field name with a NUL, then the 4-byte value at valueAt. For "ID"
  // that is 'I', 'D', 0, then the value at offset 3, seven bytes in all.
  std::vector<std::uint8_t> literals(aName.begin(), aName.end());
  literals.push_back(0);
  const auto valueAt = static_cast<std::uint16_t>(literals.size());
  literals.resize(literals.size() + 4);
  std::memcpy(literals.data() + valueAt, &aValue, 4);
  std::vector<std::uint8_t> nodes;
  // Each node is a 4-byte class, a 4-byte operator, then 2-byte operands. The lambda returns the
  // node's offset within the node area, so nodes must be added in the order their offsets are
  // referenced.
  auto node = [&](std::uint32_t aClass, std::uint32_t aOp, std::vector<std::uint16_t> aOperands) {
    const auto at = static_cast<std::uint16_t>(nodes.size());
    nodes.resize(nodes.size() + 8 + 2 * aOperands.size());
    std::memcpy(nodes.data() + at, &aClass, 4);
    std::memcpy(nodes.data() + at + 4, &aOp, 4);
    std::memcpy(nodes.data() + at + 8, aOperands.data(), 2 * aOperands.size());
    return at;
  };
  // The binary node's operands, 12 and 24, are the offsets of the next two nodes. The field node
  // takes 8 + 4 bytes and the constant node 8 + 6, so the node area is 38 bytes.
  node(nxCANBinary, coGT, {12, 24});                // at 0: binary (2 operands) -> 12 bytes
  node(nxCANField, 0, {aFieldNumber, 0});           // at 12
  // The constant node's operands are the type, the size 4 and the literal offset valueAt.
  node(nxCANConst, 0, {nxCANInt32, 4, valueAt});    // at 24
  std::vector<std::uint8_t> out(10);
  // For "ID" the total is 10 + 38 + 7 = 55 bytes. The fourth header word, 10, equals the offset
  // where the nodes start, and the fifth, 48, the offset where the literals start.
  const auto total = static_cast<std::uint16_t>(10 + nodes.size() + literals.size());
  const std::uint16_t header[5] = {1, total, 3, 10, static_cast<std::uint16_t>(10 + nodes.size())};
  std::memcpy(out.data(), header, 10);
  out.insert(out.end(), nodes.begin(), nodes.end());
  out.insert(out.end(), literals.begin(), literals.end());
  return out;
}

// The cookie points to the ID field's byte offset within the record buffer. The callback reads the
// 4-byte ID in place and keeps only odd IDs.
bool idIsOdd(void* aCookie, const void* aBuffer) {
  std::int32_t id;
  std::memcpy(&id, static_cast<const std::uint8_t*>(aBuffer) + *static_cast<std::int32_t*>(aCookie), 4);
  return id % 2 != 0;
}

TEST_F(ServerSessions, FiltersJoinAHubAndCollapseOnRemoval) {
  TnxFakeCursor* cursor = OpenCursor(OpenDatabase());
  // Six rows with IDs 1 to 6 give each filter combination a different result.
  for (std::int32_t id = 1; id <= 6; ++id) Insert(cursor, id, u"試験");
  // The offset comes from the descriptor so the callback can read the ID straight from the raw
  // buffer. Its address becomes the cookie, so idOffset must outlive the filter, which is removed
  // before the test ends.
  std::int32_t idOffset = cursor->FieldsDescriptor()->Fields(Field(cursor, u"ID"))->fdOffset;

  TnxFilterID odd = 0, aboveTwo = 0;
  ASSERT_EQ(cursor->FilterAddCallback(&idOffset, &idIsOdd, odd, true), 0);
  EXPECT_EQ(ReadIDs(cursor), (std::vector<std::int32_t>{1, 3, 5}));
  // The single engine is kept so the test can check that the hub hands back this very object
  // later.
  TnxBaseFilterEngine* oddEngine = cursor->FilterVariable();
  // The expression's field operand is the descriptor's field number plus one, and the comparison
  // value is 2.
  const auto expression = greaterThan(static_cast<std::uint16_t>(Field(cursor, u"ID") + 1), "ID", 2);
  // A second filter turns the filter variable into a hub. A row must pass both filters, odd and
  // above two, which leaves 3 and 5.
  ASSERT_EQ(cursor->FilterAddExpression(expression.data(), aboveTwo, true), 0);
  EXPECT_NE(odd, aboveTwo);
  EXPECT_TRUE(cursor->FilterVariable()->is<TnxFilterEngineHub>());
  EXPECT_EQ(ReadIDs(cursor), (std::vector<std::int32_t>{3, 5}));

  // Removing one of two collapses the hub to the other member.
  EXPECT_EQ(cursor->FilterRemove(aboveTwo), 0);
  // After one of the two members is removed, the filter variable is the original callback engine
  // again, not a hub holding one member.
  EXPECT_EQ(cursor->FilterVariable(), oddEngine);
  EXPECT_EQ(ReadIDs(cursor), (std::vector<std::int32_t>{1, 3, 5}));
  // A deactivated filter stays registered but no longer filters, so all six rows come back. Once
  // it is removed, no filter remains, and removing the same ID again is refused.
  EXPECT_EQ(cursor->FilterDeactivate(odd), 0);
  EXPECT_EQ(ReadIDs(cursor).size(), 6u);
  EXPECT_EQ(cursor->FilterRemove(odd), 0);
  EXPECT_EQ(cursor->FilterVariable(), nullptr);
  EXPECT_EQ(cursor->FilterRemove(odd), nxErrInvalidFilterHandle);

  // A malformed expression is refused with the filter's code, nothing added.
  const std::uint8_t broken[10] = {1, 0, 10, 0, 5, 0, 10, 0, 10, 0};
  // Presetting 7 shows that the failing call resets the ID to 0, and the null filter variable
  // shows that no engine was added.
  TnxFilterID none = 7;
  EXPECT_NE(cursor->FilterAddExpression(broken, none, true), 0);
  EXPECT_EQ(none, 0u);
  EXPECT_EQ(cursor->FilterVariable(), nullptr);
}

TEST_F(ServerSessions, BatchDecodesIntoTheSameRecordsWithBookmarksAndBlobs) {
  TnxFakeCursor* cursor = OpenCursor(OpenDatabase());
  Insert(cursor, 1, u"一", u"問題文その一");
  Insert(cursor, 2, u"二");
  Insert(cursor, 3, u"三", u"問題文その三、少し長い");
  std::vector<std::vector<std::uint8_t>> rows;
  // A copy of the raw record bytes as the table stores them, in insertion order, to compare with
  // what the batch decodes.
  for (const auto& row : table->rows) rows.push_back(row.data);

  cursor->SetToBegin();
  TnxBatchStreamAccess* access = nullptr;
  TnxRecordGetBatchExOptions options{gboBookmarks, gboBlobs, gboBlobNrs};
  // A 1 MiB limit holds all three rows. The batch asks for bookmarks, BLOB data and BLOB numbers,
  // and its inner error EOF shows the read ran to the end of the table.
  ASSERT_EQ(cursor->RecordGetBatch(1 << 20, options, access, 0, true), 0);
  // TnxOwned takes the access object, so it is freed when the test returns, even after a failed
  // ASSERT.
  TnxOwned<TnxBatchStreamAccess> owned(access);
  EXPECT_EQ(access->Count(), 3);
  EXPECT_EQ(access->InnerError(), static_cast<std::uint32_t>(nxErrEOF));

  TnxFieldsDescriptor* fields = cursor->FieldsDescriptor();
  const std::int32_t memo = Field(cursor, u"QUEST_STATE");
  const std::int32_t memoOffset = fields->Fields(memo)->fdOffset;
  TnxBatchStreamEntry entry{};
  std::int32_t pos = 0;
  std::size_t i = 0;
  // Next fills the entry and advances pos, so after the loop pos equals the number of entries
  // read.
  for (; access->Next(entry, &pos); ++i) {
    ASSERT_LT(i, rows.size());
    ASSERT_NE(entry.bseRecord, nullptr);
    // Equal but for the BLOB field, which holds its block's offset.
    std::vector<std::uint8_t> got(entry.bseRecord, entry.bseRecord + cursor->RecordLength());
    std::vector<std::uint8_t> want = rows[i];
    // Both copies get the 8 bytes at the memo offset zeroed. Every other byte of the record must
    // match exactly.
    std::memset(got.data() + memoOffset, 0, 8);
    std::memset(want.data() + memoOffset, 0, 8);
    EXPECT_EQ(got, want) << "entry " << i;
    TnxRefNr bookmark;
    // The 8-byte bookmark of each entry equals the refNr of the stored row at the same position.
    std::memcpy(&bookmark, entry.bseBookmark, 8);
    EXPECT_EQ(bookmark, table->rows[i].refNr);
    TnxBatchBlobAccess blob{};
    const bool hasBlob = access->GetBlobAccess(entry, memo, blob);
    // Row 1 (ID 2) was inserted without a memo, so only rows 0 and 2 have BLOB access.
    EXPECT_EQ(hasBlob, i != 1);
    if (hasBlob) {
      TnxBlobNr stored;
      // The number read from the stored record must match the batch's bbaBlobNr, and the bytes
      // must match the table's BLOB under that number.
      std::memcpy(&stored, rows[i].data() + memoOffset, 8);
      EXPECT_EQ(blob.bbaBlobNr, stored);
      ASSERT_NE(blob.bbaBlobData, nullptr);
      EXPECT_EQ(std::vector<std::uint8_t>(blob.bbaBlobData, blob.bbaBlobData + blob.bbaSize), table->blobs[stored]);
    }
  }
  EXPECT_EQ(i, 3u);
  EXPECT_EQ(pos, 3);

  // Asked without BLOB data, the fixup gives the fields their numbers back.
  access->FixupBlobs({gboBookmarks});
  // FixupBlobs with options that lack gboBlobs drops that option from the access. Reset(false)
  // rewinds it, and the first record then equals the stored row byte for byte, memo number
  // included.
  EXPECT_FALSE(access->Options().contains(gboBlobs));
  access->Reset(false);
  ASSERT_TRUE(access->Next(entry));
  EXPECT_EQ(std::vector<std::uint8_t>(entry.bseRecord, entry.bseRecord + cursor->RecordLength()), rows[0]);
}

// ---- BLOBs ---------------------------------------------------------------------------

class ServerBlobs : public ServerSessions {
 protected:
  // Adds one row, ID 1, with a ten-byte memo "0123456789". The row's refNr becomes recID, and the
  // memo's BLOB number is read from the stored record at the field's offset. The context is the
  // one the database created for itself.
  void SetUp() override {
    ServerSessions::SetUp();
    cursor = OpenCursor(OpenDatabase());
    Insert(cursor, 1, u"一", u"0123456789");
    recID = TnxRecID{table->rows[0].refNr, 0};
    const std::int32_t memo = Field(cursor, u"QUEST_STATE");
    std::memcpy(&blobNr, table->rows[0].data.data() + cursor->FieldsDescriptor()->Fields(memo)->fdOffset, 8);
    context = static_cast<TnxFakeTransContext*>(cursor->Database()->TransContext());
  }
  // Reads aLen bytes from aOffset of the memo BLOB through the snapshot state machine and returns
  // them in aOut. aNr 0 means the fixture's blobNr. The length out value is not checked. aNew
  // receives a changed number when the BLOB was renumbered.
  TnxResult Read(std::uint32_t aOffset, std::uint32_t aLen, TnxBlobReadSnapshotState& aState, std::string& aOut,
                 TnxNewBlobNr* aNew = nullptr, TnxBlobNr aNr = 0) {
    TnxMemoryStream stream;
    std::uint32_t length = 0;
    const TnxResult result = cursor->BlobReadSnapshoted(recID, Field(cursor, u"QUEST_STATE"), aNr ? aNr : blobNr,
                                                        aOffset, aLen, stream, false, aState, &length, aNew);
    // The stream is copied out whatever the result, so a failed read gives whatever the stream
    // holds.
    aOut.assign(static_cast<const char*>(stream.Memory()), static_cast<std::size_t>(stream.Size()));
    return result;
  }

  TnxFakeCursor* cursor = nullptr;
  TnxFakeTransContext* context = nullptr;
  TnxRecID recID{};
  TnxBlobNr blobNr = 0;
};

TEST_F(ServerBlobs, SnapshotReadInPiecesStartsOnceAndRollsBackOnce) {
  // Reads 4 + 4 + 4 bytes. The first call starts the snapshot and the middle one keeps it. The
  // third reaches the end with only bytes 8 and 9 ("89") and closes the snapshot with one
  // rollback, bringing the context level back to 0.
  TnxBlobReadSnapshotState state = brssRequestStart;
  std::string text, piece;
  ASSERT_EQ(Read(0, 4, state, piece), 0);
  EXPECT_EQ(state, brssStarted);
  text += piece;
  ASSERT_EQ(Read(4, 4, state, piece), 0);
  EXPECT_EQ(state, brssStarted);
  text += piece;
  ASSERT_EQ(Read(8, 4, state, piece), 0);
  text += piece;
  EXPECT_EQ(state, brssClosed);
  EXPECT_EQ(text, "0123456789");
  EXPECT_EQ(engine->feStore.counters.snapshotStarts, 1);
  EXPECT_EQ(engine->feStore.counters.rollbacks, 1);
  EXPECT_EQ(context->level, 0);

  // Once over: the whole BLOB in one call, started and ended in it.
  state = brssRequestStart;
  ASSERT_EQ(Read(0, 100, state, piece), 0);
  // brssUnneccesary is spelled as declared. It marks a read that both started and ended inside one
  // call.
  EXPECT_EQ(state, brssUnneccesary);
  EXPECT_EQ(piece, "0123456789");
  EXPECT_EQ(context->level, 0);
}

TEST_F(ServerBlobs, SnapshotMisuseAndFailuresAnswer9986) {
  std::string piece;
  // Each of these states given as input is refused with nxErrInvalidParam, is left as it was, and
  // starts no snapshot.
  for (TnxBlobReadSnapshotState bad : {brssFailedToStart, brssFailedToClose, brssClosed}) {
    TnxBlobReadSnapshotState state = bad;
    EXPECT_EQ(Read(0, 4, state, piece), nxErrInvalidParam);
    EXPECT_EQ(state, bad);
  }
  EXPECT_EQ(engine->feStore.counters.snapshotStarts, 0);
  // A failing rollback leaves the snapshot failed to close, with its code.
  TnxBlobReadSnapshotState state = brssRequestStart;
  // Makes the one closing rollback fail with this code. The read returns the code, the state
  // becomes brssFailedToClose, and any later read with that state is refused.
  context->failNextRollback = nxErrNoTransaction;
  EXPECT_EQ(Read(0, 100, state, piece), nxErrNoTransaction);
  EXPECT_EQ(state, brssFailedToClose);
  EXPECT_EQ(Read(0, 1, state, piece), nxErrInvalidParam);
  // Forces the rollback that failed above, so the context is settled before TearDown frees it.
  context->atcForceRollback();
}

TEST_F(ServerBlobs, RenumberedBlobIsFollowed) {
  // Stores the same data under a new number. A read by the old number with brssNone still returns
  // the data and reports the new number through newNr.
  const TnxBlobNr moved = table->RenumberBlob(blobNr);
  TnxBlobReadSnapshotState state = brssNone;
  TnxNewBlobNr newNr{};
  std::string piece;
  ASSERT_EQ(Read(0, 100, state, piece, &newNr), 0);
  EXPECT_EQ(piece, "0123456789");
  EXPECT_TRUE(newNr.nbnSet);
  EXPECT_EQ(newNr.nbnBlobNr, moved);
  // Already current: nothing to report.
  ASSERT_EQ(Read(0, 100, state, piece, &newNr, moved), 0);
  EXPECT_FALSE(newNr.nbnSet);
  // Without a place for the new number the caller hears 13058.
  EXPECT_EQ(Read(0, 100, state, piece, nullptr), nxErrBlobModified);
}

// Memo fields are written through SetFieldAsVariantSelf, which creates, rewrites or deletes the
// BLOB behind the field in the record buffer.
TEST_F(ServerBlobs, MemoWritesCreateAndDeleteBlobs) {
  const std::int32_t memo = Field(cursor, u"QUEST_STATE");
  const std::int32_t answer = Field(cursor, u"ANSWER");
  PnxRecordBuffer buffer = cursor->RecordBufferAlloc();
  cursor->SetToBegin();
  // Loads the fixture's only row, whose memo is set and whose ANSWER is NULL.
  ASSERT_EQ(cursor->RecordGetNext(nxltNoLock, buffer), 0);
  TnxFieldsDescriptor* fields = cursor->FieldsDescriptor();

  // A text into a NULL memo creates its BLOB.
  EXPECT_TRUE(fields->IsRecordFieldNull(answer, buffer));
  const std::size_t before = table->blobs.size();
  cursor->SetFieldAsVariantSelf(buffer, answer, platform::Variant(u"ア"));
  EXPECT_FALSE(fields->IsRecordFieldNull(answer, buffer));
  // Writing text to the NULL ANSWER field adds exactly one BLOB to the table and clears the
  // field's NULL flag.
  EXPECT_EQ(table->blobs.size(), before + 1);
  EXPECT_EQ(cursor->GetFieldAsVariantSelf(buffer, answer).toString(), u"ア");
  // Stored in the field's code page (932: two bytes).
  TnxBlobNr answerNr;
  std::memcpy(&answerNr, buffer + fields->Fields(answer)->fdOffset, 8);
  // The one character "ア" is stored as 2 bytes.
  EXPECT_EQ(table->blobs[answerNr].size(), 2u);

  // An empty string deletes the BLOB and sets NULL.
  cursor->SetFieldAsVariantSelf(buffer, memo, platform::Variant(u""));
  EXPECT_TRUE(fields->IsRecordFieldNull(memo, buffer));
  // Emptying the memo removes the fixture's blobNr from the table, which later lets the figure
  // check use it as a number that no longer exists.
  EXPECT_EQ(table->blobs.count(blobNr), 0u);
  EXPECT_TRUE(cursor->GetFieldAsVariantSelf(buffer, memo).isNull());

  // An empty BLOB reads as Null, like a NULL field.
  TnxBlobNr emptyNr = answerNr;
  EXPECT_EQ(cursor->BlobReplace(recID, answer, emptyNr, 0, nullptr), 0);
  EXPECT_EQ(emptyNr, answerNr);
  EXPECT_TRUE(table->blobs[answerNr].empty());
  EXPECT_TRUE(cursor->GetFieldAsVariantSelf(buffer, answer).isNull());

  // A graphic field takes and gives byte arrays.
  const std::uint8_t png[] = {0x89, 'P', 'N', 'G'};
  const std::int32_t figure = Field(cursor, u"QUEST_FIG");
  // QUEST_FIG takes a byte-array variant and gives one back with the same bytes.
  cursor->SetFieldAsVariantSelf(buffer, figure, platform::Variant::byteArray(png));
  const platform::Variant back = cursor->GetFieldAsVariantSelf(buffer, figure);
  ASSERT_TRUE(back.isByteArray());
  EXPECT_EQ(std::vector<std::uint8_t>(back.bytes().begin(), back.bytes().end()),
            std::vector<std::uint8_t>(std::begin(png), std::end(png)));
  // A failing BLOB call raises its code.
  std::memcpy(buffer + fields->Fields(figure)->fdOffset, &blobNr, 8);  // a deleted number
  // expectCode passes only if the call throws with this code.
  nxtest::expectCode([&] { cursor->GetFieldAsVariantSelf(buffer, figure); }, nxErrInvalidBlobHandle);
  cursor->RecordBufferFree(buffer);
}

// BlobReplace with number 0 creates a BLOB and returns its number. With an existing number it
// truncates the BLOB and writes, keeping the number ("abc" becomes "z"). Number 0 with no data
// creates nothing and leaves 0. A number the table does not hold is refused.
TEST_F(ServerBlobs, ReplaceCreatesOrTruncatesThenWrites) {
  const std::int32_t answer = Field(cursor, u"ANSWER");
  TnxBlobNr nr = 0;
  EXPECT_EQ(cursor->BlobReplace(recID, answer, nr, 3, "abc"), 0);
  ASSERT_NE(nr, 0);
  EXPECT_EQ(table->blobs[nr], (std::vector<std::uint8_t>{'a', 'b', 'c'}));
  const TnxBlobNr first = nr;
  EXPECT_EQ(cursor->BlobReplace(recID, answer, nr, 1, "z"), 0);
  EXPECT_EQ(nr, first);
  EXPECT_EQ(table->blobs[nr], (std::vector<std::uint8_t>{'z'}));
  TnxBlobNr none = 0;
  EXPECT_EQ(cursor->BlobReplace(recID, answer, none, 0, nullptr), 0);
  EXPECT_EQ(none, 0);
  TnxBlobNr gone = 999;
  EXPECT_EQ(cursor->BlobReplace(recID, answer, gone, 1, "x"), nxErrInvalidBlobHandle);
}

TEST_F(ServerBlobs, GetBlobsAndTheMarking) {
  PnxRecordBuffer buffer = cursor->RecordBufferAlloc();
  cursor->SetToBegin();
  ASSERT_EQ(cursor->RecordGetNext(nxltNoLock, buffer), 0);
  const std::int32_t answer = Field(cursor, u"ANSWER");
  // Gives the row a second BLOB field (ANSWER) next to the memo, so GetBlobs has two numbers to
  // report.
  cursor->SetFieldAsVariantSelf(buffer, answer, platform::Variant(u"イ"));
  TnxBlobNr answerNr;
  std::memcpy(&answerNr, buffer + cursor->FieldsDescriptor()->Fields(answer)->fdOffset, 8);

  TnxBlobNr numbers[2] = {};
  // count is the capacity going in. With room for 1 and two BLOB fields, the call fails with out
  // of range but still fills the first number, the memo's.
  std::uint16_t count = 1;
  EXPECT_EQ(cursor->GetBlobs(buffer, false, count, numbers), nxErrOutOfRange);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(numbers[0], blobNr);
  count = 2;
  // With room for 2, both numbers come back in field order: memo, then ANSWER.
  EXPECT_EQ(cursor->GetBlobs(buffer, false, count, numbers), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(numbers[1], answerNr);
  count = 2;
  EXPECT_EQ(cursor->GetBlobs(nullptr, false, count, numbers), nxErrInvalidParam);

  // Only marked ones: nothing marked answers none.
  count = 2;
  EXPECT_EQ(cursor->GetBlobs(buffer, true, count, numbers), 0);
  EXPECT_EQ(count, 0);
  // Marking is a bitmask over each field's BLOB index (fdBlobIndex), not over field numbers, so
  // only ANSWER's bit is set here.
  const std::int32_t answerIndex = cursor->FieldsDescriptor()->Fields(answer)->fdBlobIndex;
  EXPECT_EQ(cursor->BlobsSetMarked({1u << answerIndex}), 0);
  TnxBlobNrs marked;
  // This overload returns the marked numbers as a list, here only ANSWER's.
  EXPECT_EQ(cursor->GetBlobs(buffer, true, marked), 0);
  EXPECT_EQ(marked, (TnxBlobNrs{answerNr}));
  // A marking of zero words (or all zero) clears it.
  EXPECT_EQ(cursor->BlobsSetMarked({}), 0);
  EXPECT_TRUE(cursor->MarkedBlobs().empty());
  EXPECT_EQ(cursor->BlobsSetMarked({1u << answerIndex}), 0);
  // A single all-zero word clears the marking just as an empty list does.
  EXPECT_EQ(cursor->BlobsSetMarked({0u}), 0);
  EXPECT_TRUE(cursor->MarkedBlobs().empty());
  cursor->RecordBufferFree(buffer);
}

TEST_F(ServerBlobs, BlobBatchReplyGivesFieldsTheirNumbers) {
  PnxRecordBuffer buffer = cursor->RecordBufferAlloc();
  const std::int32_t memo = Field(cursor, u"QUEST_STATE");
  const std::int32_t answer = Field(cursor, u"ANSWER");
  // The request names memo then ANSWER. Reply entry i goes to request entry i's field.
  TnxBlobBatchRequest request{recID, {}};
  request.bbrqEntries.resize(2);
  request.bbrqEntries[0].bbrqeFieldNo = static_cast<std::uint16_t>(memo);
  request.bbrqEntries[1].bbrqeFieldNo = static_cast<std::uint16_t>(answer);
  // The reply is a 2-byte count followed by 8-byte numbers, so two entries take 2 + 2 * 8 = 18
  // bytes.
  std::vector<std::uint8_t> replyBytes(2 + 2 * 8);
  auto* reply = reinterpret_cast<TnxBlobBatchReply*>(replyBytes.data());
  reply->bbrpCount = 2;
  const TnxBlobNr numbers[2] = {42, 0};
  std::memcpy(replyBytes.data() + 2, numbers, sizeof numbers);
  // ANSWER is marked not NULL first, so the NULL flag seen afterwards shows that applying number 0
  // set it.
  cursor->FieldsDescriptor()->SetRecordFieldNull(answer, buffer, false);
  EXPECT_EQ(cursor->BlobBatchApply(buffer, request, reply), 0);
  TnxBlobNr got;
  std::memcpy(&got, buffer + cursor->FieldsDescriptor()->Fields(memo)->fdOffset, 8);
  EXPECT_EQ(got, 42);
  EXPECT_TRUE(cursor->FieldsDescriptor()->IsRecordFieldNull(answer, buffer));
  // A null buffer is accepted with result 0.
  EXPECT_EQ(cursor->BlobBatchApply(nullptr, request, reply), 0);
  cursor->RecordBufferFree(buffer);
}

// ---- Ownership ----------------------------------------------------------------------

TEST_F(ServerSessions, DatabaseWithoutContextOwnsOneAndFreesIt) {
  // Opened without a context, the database creates one and owns it, and the engine counts that one
  // context.
  TnxFakeDatabase* db = OpenDatabase();
  ASSERT_NE(db->TransContext(), nullptr);
  EXPECT_EQ(db->OwnedTransContext(), db->TransContext());
  EXPECT_EQ(engine->TransContextCount(), 1);
  // The database's transactions are its context's.
  EXPECT_EQ(db->TransactionStart(false, false), 0);
  std::int32_t level = 0;
  EXPECT_EQ(db->TransactionGetLevel(level), 0);
  EXPECT_EQ(level, 1);
  EXPECT_EQ(db->TransactionCommit(), 0);
  EXPECT_EQ(db->TransactionCommit(), nxErrNoTransaction);
  // Closing the database frees its owned context exactly once.
  EXPECT_EQ(TnxAbstractServerObject::Close(db), 0);
  EXPECT_EQ(engine->TransContextCount(), 0);
  EXPECT_EQ(engine->feStore.counters.transContextsFreed, 1);
}

TEST_F(ServerSessions, DatabaseWhoseContextCannotBeMadeIsNotLeftBehind) {
  // Makes context creation fail. The open returns that code, resets db to null and keeps the
  // half-made database in neither the session's count nor the engine's. Once the failure is
  // cleared, the same open succeeds.
  engine->feStore.failTransContextCreate = nxErrNotSupported;
  TnxAbstractDatabase* db = nullptr;
  EXPECT_EQ(session->DatabaseOpen(db, u"Path", kPath, nullptr, omReadOnly, smShared, 0), nxErrNotSupported);
  EXPECT_EQ(db, nullptr);
  EXPECT_EQ(session->DatabaseCount(), 0);
  EXPECT_EQ(engine->DatabaseCount(), 0);
  engine->feStore.failTransContextCreate = 0;
  TnxFakeDatabase* opened = OpenDatabase();
  EXPECT_EQ(session->DatabaseCount(), 1);
  EXPECT_EQ(TnxAbstractServerObject::Close(opened), 0);
}

TEST_F(ServerSessions, SharedContextDiesAndItsDatabasesMoveToFreshOnes) {
  TnxAbstractTransContext* shared = nullptr;
  // AttachedDatabases reports "None", "One" or "Multiple" as databases join the shared context.
  ASSERT_EQ(session->TransContextCreate(shared, 0), 0);
  EXPECT_EQ(static_cast<TnxAbstractTransContext*>(shared)->AttachedDatabases(), u"None");
  TnxFakeDatabase* a = OpenDatabase(shared);
  EXPECT_EQ(shared->AttachedDatabases(), u"One");
  TnxFakeDatabase* b = OpenDatabase(shared);
  EXPECT_EQ(shared->AttachedDatabases(), u"Multiple");
  // A database on a context it did not create owns none.
  EXPECT_EQ(a->OwnedTransContext(), nullptr);
  // Set while on the shared context. The check further down shows it reaches a's new context.
  a->SetTimeout(1234);
  EXPECT_EQ(shared->TransactionStart(false, false), 0);

  // Closing a shared context that has a transaction running rolls it back once. Each attached
  // database then gets a fresh context of its own, owned and attached to that database alone, so
  // the engine ends with two distinct contexts.
  EXPECT_EQ(TnxAbstractServerObject::Close(shared), 0);
  EXPECT_EQ(engine->feStore.counters.forcedRollbacks, 1);
  for (TnxFakeDatabase* db : {a, b}) {
    ASSERT_NE(db->TransContext(), nullptr);
    EXPECT_EQ(db->OwnedTransContext(), db->TransContext());
    EXPECT_EQ(db->TransContext()->AttachedDatabases(), u"One");
    EXPECT_EQ(db->TransactionStart(false, false), 0);
    EXPECT_EQ(db->TransactionRollback(), 0);
  }
  EXPECT_EQ(a->TransContext()->Timeout(), 1234u);
  EXPECT_NE(a->TransContext(), b->TransContext());
  EXPECT_EQ(engine->TransContextCount(), 2);
}

TEST_F(ServerSessions, FailedSessionCleanupFreesEverythingOnce) {
  TnxAbstractTransContext* shared = nullptr;
  ASSERT_EQ(session->TransContextCreate(shared, 0), 0);
  // The session holds a shared context used by database a with a cursor, database b with its own
  // context and a statement, and a task.
  TnxFakeDatabase* a = OpenDatabase(shared);
  OpenCursor(a);
  TnxFakeDatabase* b = OpenDatabase();
  TnxAbstractStatement* statement = nullptr;
  ASSERT_EQ(b->StatementAlloc(statement, 0), 0);
  // A task that never finishes: the cleanup gives up on it after its
  // rounds (about 2 s) and frees it anyway.
  auto* task = platform::create<TnxFakeTask>(session);
  EXPECT_EQ(engine->DatabaseCount(), 2);
  EXPECT_EQ(engine->TransContextCount(), 2);

  int cancels = 0;
  task->onCancel = [&] { ++cancels; };
  // Cleanup frees both databases, both contexts and the task, each once, and every engine count
  // drops to zero.
  session->Failed(true);
  EXPECT_TRUE(session->CleanedUp());
  EXPECT_EQ(session->DatabaseCount(), 0);
  EXPECT_EQ(session->TransContextCount(), 0);
  EXPECT_EQ(session->TaskInfoCount(), 0);
  EXPECT_EQ(engine->feStore.counters.databasesFreed, 2);
  EXPECT_EQ(engine->feStore.counters.transContextsFreed, 2);
  EXPECT_EQ(engine->feStore.counters.tasksFreed, 1);
  // The task is cancelled again in each round, so at least 20 cancels are counted before the
  // cleanup frees it anyway.
  EXPECT_GE(cancels, 20);
  EXPECT_EQ(engine->DatabaseCount(), 0);
  EXPECT_EQ(engine->TransContextCount(), 0);
  EXPECT_EQ(engine->CursorCount(), 0);
  EXPECT_EQ(engine->StatementCount(), 0);
  // Failed for good: calls are refused, the cleanup does not run again.
  bool exists = true;
  // Once failed, the session refuses calls with nxErrInvalidHandle. A second Failed(true) frees
  // nothing more, as the unchanged databasesFreed shows.
  nxtest::expectCode([&] { session->TableExists(u"BANK", u"qbnk", u"", exists, false); }, nxErrInvalidHandle);
  session->Failed(true);
  EXPECT_EQ(engine->feStore.counters.databasesFreed, 2);
  EXPECT_EQ(TnxAbstractServerObject::Close(session), 0);
  // Closed here, so it is set to null to keep TearDown from freeing it again.
  session = nullptr;
  EXPECT_EQ(engine->SessionCount(), 0);
}

TEST_F(ServerSessions, AutoFreeDatabaseGoesWithItsLastCursor) {
  TnxFakeDatabase* db = OpenDatabase();
  TnxFakeCursor* first = OpenCursor(db);
  TnxFakeCursor* second = OpenCursor(db);
  // With auto-free set, closing the first cursor leaves the database because the second is still
  // open. Closing the last one frees the database and removes it from the session.
  db->SetCursorAutoFree(true);
  EXPECT_EQ(TnxAbstractServerObject::Close(first), 0);
  EXPECT_EQ(engine->DatabaseCount(), 1);
  EXPECT_EQ(TnxAbstractServerObject::Close(second), 0);
  EXPECT_EQ(engine->DatabaseCount(), 0);
  EXPECT_EQ(session->DatabaseCount(), 0);
  // Without the flag the database stays.
  TnxFakeDatabase* kept = OpenDatabase();
  EXPECT_EQ(TnxAbstractServerObject::Close(OpenCursor(kept)), 0);
  // Without the flag the database stays open after its only cursor closes, and TearDown frees it
  // with the session.
  EXPECT_EQ(session->DatabaseCount(), 1);
}

TEST_F(ServerSessions, StoppingTheEngineFreesSessionsWithAllTheyHold) {
  // The engine is started so that Close below has a started engine to stop.
  engine->Open();
  ASSERT_EQ(engine->State(), nxsStarted);
  TnxAbstractSession* second = nullptr;
  ASSERT_EQ(engine->SessionOpen(second, u"second", u"", u"", 0), 0);
  TnxFakeDatabase* db = OpenDatabase();
  OpenCursor(db);
  TnxAbstractStatement* statement = nullptr;
  ASSERT_EQ(db->StatementAlloc(statement, 0), 0);
  TnxAbstractDatabase* other = nullptr;
  // The second session opens by "Name" with "bank", which finds the alias registered as "BANK".
  ASSERT_EQ(second->DatabaseOpen(other, u"Name", u"bank", nullptr, omReadOnly, smShared, 0), 0);
  EXPECT_EQ(engine->SessionCount(), 2);
  EXPECT_EQ(engine->DatabaseCount(), 2);
  // Stopping frees both sessions with their databases, contexts, cursors and statements. The
  // fixture's pointer is cleared because that session is already gone.
  engine->Close();
  session = nullptr;
  EXPECT_EQ(engine->SessionCount(), 0);
  EXPECT_EQ(engine->DatabaseCount(), 0);
  EXPECT_EQ(engine->TransContextCount(), 0);
  EXPECT_EQ(engine->CursorCount(), 0);
  EXPECT_EQ(engine->StatementCount(), 0);
}

// Counts its disconnections.
class Notifier : public TnxInterfacedObject, public InxSessionNotifier {
  PL_CLASS_INFO_DECL()
 public:
  // Holds a reference to the caller's counter, so the counter must outlive the notifier.
  explicit Notifier(int& aCalls) : calls_(aCalls) {}
  NX_INTERFACED_OBJECT_BASICS()
  void Disconnected() override { ++calls_; }

 private:
  int& calls_;
};
PL_CLASS_INFO_IMPL(Notifier, TnxInterfacedObject, "Notifier", nullptr)

TEST_F(ServerSessions, SessionNotificationsHearTheDisconnectOnce) {
  // Each call returns the same notifications object.
  InxSessionNotifications* notifications = session->SessionNotifications();
  ASSERT_NE(notifications, nullptr);
  EXPECT_EQ(session->SessionNotifications(), notifications);
  int calls = 0;
  // The static_cast picks the InxSessionNotifier base of a class that has two bases.
  TnxIntfPtr<InxSessionNotifier> notifier(static_cast<InxSessionNotifier*>(platform::create<Notifier>(calls)));
  TnxNotifierHandle handle;
  notifications->RegisterNotifier(notifier, handle);
  EXPECT_FALSE(handle.IsNil());
  // Closing the session calls Disconnected on the registered notifier exactly once.
  EXPECT_EQ(TnxAbstractServerObject::Close(session), 0);
  session = nullptr;
  EXPECT_EQ(calls, 1);
}

// ---- Conveniences and options -------------------------------------------------------

TEST_F(ServerSessions, TableExistsThroughTheSession) {
  bool exists = false;
  // The alias is found by "bank" although it was registered as "BANK". An unknown table gives
  // result 0 with exists false.
  EXPECT_EQ(session->TableExists(u"bank", u"qbnk", u"", exists, false), 0);
  EXPECT_TRUE(exists);
  EXPECT_EQ(session->TableExists(u"bank", u"nothere", u"", exists, false), 0);
  EXPECT_FALSE(exists);
  exists = true;
  // An unknown or empty alias fails and also resets exists to false. No database is left open in
  // any case.
  EXPECT_EQ(session->TableExists(u"unknown", u"qbnk", u"", exists, false), nxErrUnknownDatabase);
  EXPECT_FALSE(exists);
  exists = true;
  EXPECT_EQ(session->TableExists(u"", u"qbnk", u"", exists, false), nxErrUnknownDatabase);
  EXPECT_FALSE(exists);
  EXPECT_EQ(engine->DatabaseCount(), 0);
  EXPECT_EQ(session->DatabaseCount(), 0);
}

TEST_F(ServerSessions, TableStreamsThroughSessionAndDatabaseLeaveNothingBehind) {
  const std::string payload = "名前付きストリーム";
  TnxMemoryStream out;
  // The payload is UTF-8, so its size is counted in bytes, not characters.
  out.WriteBuffer(payload.data(), static_cast<std::int32_t>(payload.size()));
  out.SetPosition(0);
  // The session opens and closes a database of its own for the write, leaving no database, context
  // or cursor behind.
  EXPECT_EQ(session->TableStreamWrite(u"BANK", u"qbnk", u"", u"Layout", out), 0);
  EXPECT_EQ(engine->DatabaseCount(), 0);
  EXPECT_EQ(engine->TransContextCount(), 0);
  EXPECT_EQ(engine->CursorCount(), 0);

  TnxFakeDatabase* db = OpenDatabase();
  TnxMemoryStream in;
  // The stream name matches in another case ("LAYOUT" against "Layout"), and the read leaves no
  // cursor on the database.
  EXPECT_EQ(db->TableStreamRead(u"qbnk", u"", u"LAYOUT", in), 0);
  EXPECT_EQ(std::string(static_cast<const char*>(in.Memory()), static_cast<std::size_t>(in.Size())), payload);
  EXPECT_EQ(db->CursorCount(), 0);
  TnxMemoryStream again;
  EXPECT_EQ(session->TableStreamRead(u"BANK", u"qbnk", u"", u"Layout", again), 0);
  EXPECT_EQ(again.Size(), in.Size());
  // The first failing step answers: a missing table, a missing stream.
  EXPECT_EQ(db->TableStreamRead(u"missing", u"", u"Layout", in), nxErrNoSuchTable);
  EXPECT_EQ(session->TableStreamRead(u"BANK", u"qbnk", u"", u"Other", in), nxErrObjectNotFound);
  EXPECT_EQ(db->CursorCount(), 0);
  EXPECT_EQ(engine->DatabaseCount(), 1);
}

TEST_F(ServerSessions, ExplicitAllowSystemComesOnlyFromTheDatabasesOwnOption) {
  TnxFakeDatabase* db = OpenDatabase();
  // A session setting shows through the database's effective value, but ExplicitAllowSystem
  // follows only the database's own setting, and "0" turns it off.
  EXPECT_EQ(session->OptionSet(u"ALLOWSYSTEMTABLEACCESS", u"1"), 0);
  nxString value;
  EXPECT_EQ(db->OptionGetEffective(u"ALLOWSYSTEMTABLEACCESS", value), 0);
  EXPECT_EQ(value, u"1");
  EXPECT_FALSE(db->ExplicitAllowSystem());
  EXPECT_EQ(db->OptionSet(u"ALLOWSYSTEMTABLEACCESS", u"1"), 0);
  EXPECT_TRUE(db->ExplicitAllowSystem());
  EXPECT_EQ(db->OptionSet(u"ALLOWSYSTEMTABLEACCESS", u"0"), 0);
  EXPECT_FALSE(db->ExplicitAllowSystem());
}

TEST_F(ServerSessions, UserInfoLinesCarryTheirMarkers) {
  // Authenticated, the session gives three lines: connection time, user with the authenticated
  // marker, and origin.
  session->SetAuthenticated(true);
  platform::TStringList lines;
  session->GetUserInfo(lines);
  ASSERT_EQ(lines.count(), 3);
  EXPECT_NE(lines.strings(0).find(u"Connected since: "), nxString::npos);
  EXPECT_NE(lines.strings(0).find(u"Session.ID"), nxString::npos);
  EXPECT_NE(lines.strings(0).find(u"Session.ConnectedSince"), nxString::npos);
  EXPECT_EQ(lines.strings(1).find(u"Username: learner [authenticated]"), 0u);
  EXPECT_NE(lines.strings(1).find(u"Session.Authenticated"), nxString::npos);
  EXPECT_EQ(lines.strings(2).find(u"Connected from: direct"), 0u);

  TnxAbstractSession* anonymous = nullptr;
  // Opened with empty user, password and origin strings, this session gives two lines, and its
  // user line begins "anonymous User".
  ASSERT_EQ(engine->SessionOpen(anonymous, u"", u"", u"", 0), 0);
  platform::TStringList other;
  anonymous->GetUserInfo(other);
  ASSERT_EQ(other.count(), 2);
  EXPECT_EQ(other.strings(1).find(u"anonymous User"), 0u);
  EXPECT_NE(other.strings(1).find(u"Session.UserName"), nxString::npos);
  // TearDown frees only the fixture's session, so this one must be closed here or SessionCount
  // stays above zero.
  TnxAbstractServerObject::Close(anonymous);
}

// ---- Lookup and refusals ---------------------------------------------------------------

// Runs a check when its object starts to die.
class DestroyWatcher : public TnxBaseEngineExtender {
 public:
  // Registers for eaDestroy only on aObject. Notify runs the check when that object starts to be
  // destroyed, and returns 0 for every action.
  DestroyWatcher(TnxExtendableServerObject* aObject, std::function<void()> aCheck)
      : TnxBaseEngineExtender(nullptr, aObject, TnxEngineActions{eaDestroy}), check_(std::move(aCheck)) {}
  TnxResult Notify(TnxEngineAction aAction, bool, TnxEngineArgs) override {
    if (aAction == eaDestroy) check_();
    return 0;
  }

 private:
  std::function<void()> check_;
};

// Asks the object for a related object by a path of names such as "<Database>.<TransContext>".
// Returns the interface pointer when the call gives nxS_OK, and null otherwise.
void* instanceOf(TnxAbstractServerObject* aObject, const nxString& aName) {
  void* intf = nullptr;
  const std::int32_t hr = aObject->CreateInstanceFor(aName, nxServerObjectSelfClassID, nullptr,
                                                     InxAbstractServerObject41100::IID, &intf);
  return hr == nxS_OK ? intf : nullptr;
}

// Casts to the same interface instanceOf asks for, so the two pointers can be compared directly.
void* self(TnxAbstractServerObject* aObject) { return static_cast<InxAbstractServerObject41100*>(aObject); }

TEST_F(ServerSessions, CreateInstanceForWalksDatabaseContextCursorStatement) {
  TnxFakeDatabase* db = OpenDatabase();
  TnxFakeCursor* cursor = OpenCursor(db);
  TnxAbstractStatement* statement = nullptr;
  ASSERT_EQ(db->StatementAlloc(statement, 0), 0);
  TnxAbstractTransContext* context = db->TransContext();
  // "<TransContext>.<Self>" resolves to the context itself. Paths can step from cursor to database
  // to context, and from statement to database to session.
  EXPECT_EQ(instanceOf(db, u"<TransContext>"), self(context));
  EXPECT_EQ(instanceOf(db, u"<TransContext>.<Self>"), self(context));
  EXPECT_EQ(instanceOf(db, u"<Database>"), self(db));
  EXPECT_EQ(instanceOf(context, u"<TransContext>"), self(context));
  EXPECT_EQ(instanceOf(cursor, u"<Cursor>"), self(cursor));
  EXPECT_EQ(instanceOf(cursor, u"<Database>"), self(db));
  EXPECT_EQ(instanceOf(cursor, u"<Database>.<TransContext>"), self(context));
  EXPECT_EQ(instanceOf(statement, u"<Statement>"), self(statement));
  // Names match in any case. A statement has no cursor, so "<Cursor>" gives null.
  EXPECT_EQ(instanceOf(statement, u"<database>.<session>"), self(session));
  EXPECT_EQ(instanceOf(statement, u"<Cursor>"), nullptr);
}

TEST_F(ServerSessions, NotSupportedOperationsAnswer12289WithTheirName) {
  TnxFakeDatabase* db = OpenDatabase();
  TnxFakeCursor* cursor = OpenCursor(db);
  TnxAbstractDatabase* none = nullptr;
  TnxAbstractCursor* noCursor = nullptr;
  TnxIntfPtr<InxDatabaseCursorSourceControl> control;
  std::uint8_t buffer[64] = {};
  TnxRecordCacheInfos infos;
  TnxLSN lsn = 1;
  TnxRefNr ref = 1;
  PnxBlobBatchReply reply = nullptr;
  // Each case pairs a call with the name its refusal message must contain.
  struct Case {
    const char16_t* name;
    std::function<TnxResult()> call;
  } cases[] = {
      {u"DatabaseCacheOpen",
       [&] { return session->DatabaseCacheOpen(none, u"Path", kPath, nullptr, omReadOnly, smShared, 0); }},
      {u"SetCacheDatabase", [&] { return db->SetCacheDatabase(nullptr); }},
      {u"RegisterCursorSource", [&] { return db->RegisterCursorSource(nullptr, control); }},
      {u"CursorCacheOpen",
       [&] { return db->CursorCacheOpen(noCursor, u"qbnk", u"", omReadOnly, smShared, 0, u"", -1, false, {}, 0); }},
      {u"SetCacheTransContext", [&] { return db->TransContext()->SetCacheTransContext(nullptr); }},
      {u"SavePath", [&] { return cursor->SavePath(); }},
      {u"RestorePath", [&] { return cursor->RestorePath(); }},
      {u"GetBookmarkCache", [&] { return cursor->GetBookmarkCache(buffer, 8); }},
      {u"SetToCacheBookmark", [&] { return cursor->SetToCacheBookmark(buffer, 8); }},
      {u"BookmarkCheckLocal", [&] { return cursor->BookmarkCheckLocal(buffer, 8); }},
      {u"BuildKey", [&] { return cursor->BuildKey(buffer, buffer, false); }},
      {u"KeyToRecord", [&] { return cursor->KeyToRecord(buffer, buffer); }},
      {u"BlobBatchProcess", [&] { return cursor->BlobBatchProcess(TnxBlobBatchRequest{}, reply); }},
      {u"BlobAddToCache", [&] { return cursor->BlobAddToCache(TnxRecID{}, 0, 1, 0, nullptr); }},
      {u"ContainsLSNRefNr", [&] { return cursor->TnxAbstractCursor::ContainsLSNRefNr(lsn, ref); }},
      {u"GetDeletedRecords", [&] { return cursor->GetDeletedRecords(0, infos, 10, &lsn); }},
  };
  for (const auto& c : cases) {
    // After each refusal, a newly built exception for nxErrNotSupported carries "<name> not
    // supported by ", so each refused call must set that message for the code before returning.
    EXPECT_EQ(c.call(), nxErrNotSupported) << platform::toUtf8(c.name);
    const nxString message = EnxBaseException(nxErrNotSupported).Message();
    EXPECT_NE(message.find(nxString(c.name) + u" not supported by "), nxString::npos) << platform::toUtf8(message);
  }
  // After all the refusals, lsn is 0 and the database out parameter is still null.
  EXPECT_EQ(lsn, 0);
  EXPECT_EQ(none, nullptr);
  TnxLSN zero = 0;
  TnxRefNr zeroRef = 0;
  // With a zero LSN and RefNr, or a zero cache info, the base class answers no current record
  // rather than not supported.
  EXPECT_EQ(cursor->TnxAbstractCursor::ContainsLSNRefNr(zero, zeroRef), nxErrNoCurrentRecord);
  EXPECT_EQ(cursor->ContainsCacheInfo(TnxRecordCacheInfo{0, 0}), nxErrNoCurrentRecord);
  // This one throws instead of returning a code, with the fake's exception type and a message
  // naming the cursor's class.
  nxtest::expectCode<EnxFakeServerEngineException>([&] { cursor->RequestNestedTransactions(); }, nxErrNotSupported,
                                                   u"RequestNestedTransactions is not supported by TnxFakeCursor");
}

TEST_F(ServerSessions, DatabaseOpenRefusals) {
  // A non-null preset lets the test see that a refused open resets the out parameter to null.
  TnxAbstractDatabase* db = reinterpret_cast<TnxAbstractDatabase*>(1);
  EXPECT_EQ(session->DatabaseOpen(db, u"Path", u"/nowhere", nullptr, omReadOnly, smShared, 0), nxErrAliasDirNotFound);
  EXPECT_EQ(db, nullptr);
  // An unknown path, the "Url" kind and a name with a leading space are each refused with their
  // own code, and no refusal leaves a context behind.
  EXPECT_EQ(session->DatabaseOpen(db, u"Url", kPath, nullptr, omReadOnly, smShared, 0), nxErrNotSupported);
  EXPECT_EQ(session->DatabaseOpen(db, u"Name", u" bank", nullptr, omReadOnly, smShared, 0), nxErrInvalidAliasName);
  EXPECT_EQ(engine->TransContextCount(), 0);
}

TEST_F(ServerSessions, CursorOptionsAddAndRemove) {
  TnxFakeCursor* cursor = OpenCursor(OpenDatabase());
  // The single and plural forms return true only if the call changed the set. Adding an option
  // already set, or removing options that are not set, returns false.
  EXPECT_TRUE(cursor->AddCursorOption(acoFlipOrder));
  EXPECT_FALSE(cursor->AddCursorOption(acoFlipOrder));
  EXPECT_TRUE(cursor->HasAllCursorOptions({acoFlipOrder}));
  EXPECT_FALSE(cursor->HasAnyCursorOptions({acoSkipReadingBlobDataForBatch}));
  EXPECT_TRUE(cursor->AddCursorOptions({acoFlipOrder, acoSkipReadingBlobDataForBatch}));
  EXPECT_FALSE(cursor->RemoveCursorOptions({acoSetToKeyFollowedBySync, acoPreCacheMarkedBlobs}));
  EXPECT_TRUE(cursor->RemoveCursorOption(acoFlipOrder));
  EXPECT_FALSE(cursor->RemoveCursorOption(acoFlipOrder));
  EXPECT_TRUE(cursor->HasAnyCursorOptions({acoSkipReadingBlobDataForBatch}));
}

// ---- Statements and request-close handlers ---------------------------------------------

TEST_F(ServerSessions, StatementCallsInOrderAndCounted) {
  TnxFakeDatabase* db = OpenDatabase();
  // canned makes this query text give a cursor over qbnk, so Exec returns the two rows inserted
  // below.
  engine->feStore.canned[u"select * from qbnk"] = u"qbnk";
  TnxFakeCursor* writer = OpenCursor(db);
  Insert(writer, 1, u"一");
  Insert(writer, 2, u"二");
  TnxAbstractStatement* statement = nullptr;
  ASSERT_EQ(db->StatementAlloc(statement, 0), 0);
  EXPECT_EQ(engine->StatementCount(), 1);
  EXPECT_EQ(db->StatementCount(), 1);
  TnxMemoryStream stream;
  EXPECT_EQ(statement->Prepare(stQuery, u"select * from qbnk", &stream), 0);
  // One input-output parameter holding the byte 7. After it is cleared, GetParams brings the 7
  // back.
  TnxSqlParamList params(1);
  params[0].piParamName = u"out";
  params[0].piParamType = nxptInputOutput;
  params[0].piData = {7};
  EXPECT_EQ(statement->SetParams(params, &stream), 0);
  TnxAbstractCursor* result = nullptr;
  EXPECT_EQ(statement->Exec(result, omReadOnly, &stream), 0);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(ReadIDs(result), (std::vector<std::int32_t>{1, 2}));
  params[0].piData.clear();
  EXPECT_EQ(statement->GetParams(params, &stream), 0);
  EXPECT_EQ(params[0].piData, (std::vector<std::uint8_t>{7}));
  // Every statement call is recorded in the order made.
  EXPECT_EQ(engine->feStore.counters.statementCalls,
            (std::vector<std::string>{"Prepare", "SetParams", "Exec", "GetParams"}));
  // The database frees its statements with itself.
  EXPECT_EQ(TnxAbstractServerObject::Close(db), 0);
  EXPECT_EQ(engine->StatementCount(), 0);

  // All in one call, reporting the phase it reached.
  TnxFakeDatabase* other = OpenDatabase();
  TnxAbstractCursor* direct = nullptr;
  // StatementExecDirect allocates, runs and frees in one call, and phase reports the last step
  // reached, sedFree here. This text has no canned result, so no cursor comes back and no
  // statement is left.
  TnxStatementExecDirectPhase phase = sedAlloc;
  EXPECT_EQ(other->StatementExecDirect(0, stQuery, u"update qbnk", nullptr, params, nullptr, direct, omReadOnly,
                                       nullptr, nullptr, phase),
            0);
  EXPECT_EQ(phase, sedFree);
  EXPECT_EQ(direct, nullptr);
  EXPECT_EQ(engine->StatementCount(), 0);
}

TEST_F(ServerSessions, RequestCloseHandlers) {
  TnxFakeDatabase* db = OpenDatabase();
  TnxFakeCursor* cursor = OpenCursor(db);
  int calls = 0;
  platform::TObject* sender = nullptr;

  // Without code: disconnected from the start.
  TnxIntfPtr<InxRequestCloseHandler> silent = nxCreateRequestCloseHandler(nullptr);
  cursor->SetOnRequestClose(silent);
  EXPECT_EQ(cursor->OnRequestClose().get(), silent.get());
  EXPECT_FALSE(cursor->AskToClose());

  TnxIntfPtr<InxRequestCloseHandler> counting = nxCreateRequestCloseHandler([&](platform::TObject* aSender) {
    ++calls;
    sender = aSender;
  });
  cursor->SetOnRequestClose(counting);
  // The handler gets the cursor as sender. It leaves the cursor open, so AskToClose returns false.
  EXPECT_FALSE(cursor->AskToClose());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(sender, cursor);
  TnxIntfPtr<InxRequestCloseHandlerEvent> event;
  ASSERT_EQ(counting->QueryInterface(InxRequestCloseHandlerEvent::IID, reinterpret_cast<void**>(event.slot())), nxS_OK);
  // After Disconnect, RequestClose no longer reaches the code, and calls stays at 1.
  event->Disconnect();
  counting->RequestClose(cursor);
  EXPECT_EQ(calls, 1);

  // A handler that closes the cursor: the cursor learns of it.
  TnxIntfPtr<InxRequestCloseHandler> closing = nxCreateRequestCloseHandler(
      [&](platform::TObject* aSender) { TnxAbstractServerObject::Close(static_cast<TnxFakeCursor*>(aSender)); });
  cursor->SetOnRequestClose(closing);
  // AskToClose returns true when the handler has closed the cursor.
  EXPECT_TRUE(cursor->AskToClose());
  EXPECT_EQ(db->CursorCount(), 0);

  // A cursor being destroyed drops its handler and takes no new one.
  TnxFakeCursor* dying = OpenCursor(db);
  dying->SetOnRequestClose(counting);
  auto* impl = static_cast<TnxRequestCloseHandlerEvent*>(static_cast<InxRequestCloseHandlerEvent*>(counting.get()));
  // The count includes the dying cursor's reference. After destruction it is one lower, showing
  // the cursor released its handler.
  const std::int32_t held = impl->RefCount();
  TnxIntfPtr<InxRequestCloseHandler> during = nxCreateRequestCloseHandler([](platform::TObject*) {});
  bool checked = false;
  platform::create<DestroyWatcher>(dying, [&] {
    // During destruction a new handler is ignored, and OnRequestClose stays null.
    dying->SetOnRequestClose(during);
    EXPECT_EQ(dying->OnRequestClose().get(), nullptr);
    checked = true;
  });
  EXPECT_EQ(TnxAbstractServerObject::Close(dying), 0);
  EXPECT_TRUE(checked);
  EXPECT_EQ(impl->RefCount(), held - 1);
  EXPECT_EQ(db->CursorCount(), 0);
}

// An owner clears its handler as it goes, also on the way out of a failure
// because memory ran out: clearing one never set makes no padlock (making it
// could fail again, in a destructor, and end the process).
TEST_F(ServerSessions, ClearingARequestCloseHandlerNeverSetTakesNoMemory) {
  TnxFakeDatabase* db = OpenDatabase();
  TnxFakeCursor* cursor = OpenCursor(db);
  // Clearing a handler that was never set makes no padlock. Setting one does.
  cursor->SetOnRequestClose(nullptr);
  EXPECT_FALSE(cursor->HasRequestClosePadlock());
  EXPECT_EQ(cursor->OnRequestClose().get(), nullptr);
  int calls = 0;
  cursor->SetOnRequestClose(nxCreateRequestCloseHandler([&](platform::TObject*) { ++calls; }));
  EXPECT_TRUE(cursor->HasRequestClosePadlock());
  cursor->SetOnRequestClose(nullptr);
  EXPECT_EQ(cursor->OnRequestClose().get(), nullptr);
  // After clearing, there is no handler to ask, so AskToClose returns false and the code never
  // runs.
  EXPECT_FALSE(cursor->AskToClose());
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(TnxAbstractServerObject::Close(cursor), 0);
}

// A caller that chains its own destruction flag learns whether the request
// closed the cursor, also when it holds a call that keeps the cursor in memory.
TEST_F(ServerSessions, RequestCloseTellsAnOuterFlagWhenTheHandlerFreesTheCursor) {
  struct Row {
    const char* name;
    bool handlerCloses;
    bool callerHoldsCall;
  };
  const Row rows[] = {
      {"closes", true, false},
      {"closes while the caller holds a call", true, true},
      {"leaves the cursor open", false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TnxFakeDatabase* db = OpenDatabase();
    bool outer = false;
    TnxFakeCursor* cursor = OpenCursor(db);
    // outer is set to true when the cursor is destroyed, whether by the handler or by the later
    // Close.
    cursor->SetDestroyFlag(&outer);
    cursor->SetOnRequestClose(nxCreateRequestCloseHandler([&](platform::TObject* aSender) {
      if (row.handlerCloses) TnxAbstractServerObject::Close(static_cast<TnxFakeCursor*>(aSender));
    }));
    {
      // Default-built, the call holds nothing. Assigned from the cursor, it keeps the cursor in
      // memory until the call leaves this scope.
      TnxServerObjectCall held;
      if (row.callerHoldsCall) held = TnxServerObjectCall(cursor);
      EXPECT_EQ(cursor->AskToClose(), row.handlerCloses);
      EXPECT_EQ(outer, row.handlerCloses);
      if (row.callerHoldsCall) {
        // With the call held, the cursor is closed but still in memory, and ObjectClosed reports
        // it.
        EXPECT_TRUE(held.ObjectClosed());
      }
    }
    if (!row.handlerCloses) {
      // The chain is back as it was: the real close reaches the outer flag.
      EXPECT_EQ(TnxAbstractServerObject::Close(cursor), 0);
      EXPECT_TRUE(outer);
    }
    // Each row ends with no cursor on its database, whether the handler closed it or the test did.
    EXPECT_EQ(db->CursorCount(), 0);
  }
}

}  // namespace
