// The statement log: one row per logged execution in a table of its own
// database, written through its own session, so that logging never takes
// part in the statement's transaction. Logging never fails a statement.
#include <exception>

#include "nxsdDataDictionaryStorage.h"
#include "nxseStreamEngine.h"
#include "nxsqlEngine.h"
#include "nxsqlEngineInt.h"
#include "nxsrSystemStorage.h"
#include "nxsrTimeoutHandling.h"
#include "plDateTime.h"

namespace {

// The time-out passed to every open of the log's session, database and cursor.
constexpr TnxWord32 kLogTimeout = 10000;

// The ten fields, in order; no index of its own (the table keeps the
// engine's sequential access index).
TnxOwned<TnxServerDataDict> logDictionary() {
  TnxOwned<TnxServerDataDict> dict(platform::create<TnxServerDataDict>());
  TnxFieldsDescriptor* f = dict->FieldsDescriptor();
  f->AddField(u"LogID", u"", nxtAutoInc, 10, 0, true);
  f->AddField(u"Finished", u"", nxtBoolean, 0, 0, true);
  f->AddField(u"StartTime", u"", nxtDateTime, 0, 0, true);
  f->AddField(u"EndTime", u"", nxtDateTime, 0, 0, false);
  f->AddField(u"AliasName", u"", nxtWideString, 100, 0, true);
  f->AddField(u"UserName", u"", nxtWideString, 100, 0, false);
  f->AddField(u"Timeout", u"", nxtWord32, 10, 0, false);
  f->AddField(u"ErrorCode", u"", nxtInt32, 0, 0, false);
  f->AddField(u"ErrorString", u"", nxtBlobMemo, 0, 0, false);
  f->AddField(u"Query", u"", nxtBlobMemo, 0, 0, false);
  // The heap blob descriptor is set up only when the added blob descriptor is one; the two memo
  // fields, ErrorString and Query, keep their text through it.
  auto* heap = platform::objectAs<TnxHeapBlobDescriptor>(dict->AddBlobDescriptor());
  if (heap) heap->AddHeapDescriptor()->AddBlockHeapDescriptor();
  // Numbers LogID for each inserted row.
  dict->AddAutoIncDescriptor();
  return dict;
}

}  // namespace

// Closes from the inside out: the cursor wrapper, then the database it reads, then the session
// holding that database. std::exchange nulls each member before freeing it, so the next
// StmtLogStart opens it again.
void TnxSqlEngine::StmtLogClose() {
  sqeStmtLogTable.reset();
  if (sqeStmtLogDatabase) TnxAbstractServerObject::Free(std::exchange(sqeStmtLogDatabase, nullptr));
  if (sqeStmtLogSession) TnxAbstractServerObject::Free(std::exchange(sqeStmtLogSession, nullptr));
}

// Opens the session, database and cursor lazily and keeps them for later calls; reopening one
// level drops the levels below it. It then inserts an unfinished row and returns its bookmark, or
// an empty vector when nothing was logged or no bookmark could be read.
std::vector<std::uint8_t> TnxSqlEngine::StmtLogStart(TnxSqlStatement& aStatement, bool& aStarted) {
  aStarted = false;
  std::vector<std::uint8_t> bookmark;
  // One log cursor serves every statement; StmtLogFinish takes the same padlock.
  TnxPadlockGuard guard(*sqeStatementsPadlock);
  try {
    TnxAbstractDatabase* database = aStatement.Database();
    TnxAbstractSession* session = database ? database->Session() : nullptr;
    // A statement without a database or session runs unlogged.
    if (!session) return bookmark;
    if (!sqeStmtLogSession) {
      sqeStmtLogTable.reset();
      if (sqeStmtLogDatabase) TnxAbstractServerObject::Free(std::exchange(sqeStmtLogDatabase, nullptr));
      TnxAbstractSession* logSession = nullptr;
      // The log session uses the statement session's user name and password. On any failure the
      // member stays null, so the next call tries again.
      if (session->ServerEngine()->SessionOpenEx(logSession, session->UserName(), session->Password(), u"",
                                                 kLogTimeout, 47501) != 0 ||
          !logSession)
        return bookmark;
      sqeStmtLogSession = logSession;
    }
    if (!sqeStmtLogDatabase) {
      sqeStmtLogTable.reset();
      TnxAbstractDatabase* logDatabase = nullptr;
      if (sqeStmtLogSession->DatabaseOpen(logDatabase, u"Path", sqeStmtLogPathName, nullptr, omReadWrite, smShared,
                                          kLogTimeout) != 0 ||
          !logDatabase)
        return bookmark;
      sqeStmtLogDatabase = logDatabase;
      bool exists = false;
      if (sqeStmtLogDatabase->TableExists(sqeStmtLogTableName, u"", exists, true) != 0) return bookmark;
      // The table is built only when it is missing, with the ten fields of logDictionary.
      if (!exists) {
        TnxOwned<TnxServerDataDict> dict = logDictionary();
        if (sqeStmtLogDatabase->TableBuild(false, sqeStmtLogTableName, u"", dict.get(), tsPersistent, true) != 0)
          return bookmark;
      }
    }
    if (!sqeStmtLogTable) {
      TnxAbstractCursor* cursor = nullptr;
      if (sqeStmtLogDatabase->CursorOpen(cursor, sqeStmtLogTableName, u"", omReadWrite, smShared, kLogTimeout, u"",
                                         -1, true, {}, 500, nullptr) != 0 ||
          !cursor)
        return bookmark;
      // Read once per cursor open; it sizes the bookmark buffer after each insert.
      sqeStmtBookmarkSize = cursor->Get_Dictionary()->MaxBookmarkSize();
      sqeStmtLogTable = TnxIntfPtr<TnxsdCursorWrapper>(
          platform::create<TnxsdCursorWrapper>(cursor, sqeStmtLogTableName, false));
    }
  } catch (...) {
    // The statement runs unlogged.
    return bookmark;
  }
  // Reached only when every level is open, so sqeStmtLogTable is set.
  TnxsdCursorWrapper& log = *sqeStmtLogTable.get();
  try {
    log.DoInsert();
    nxString alias;
    // The alias stays empty when the database is not a SQL database.
    if (auto* sql = platform::objectAs<TnxSqlAbstractDatabase>(aStatement.Database())) alias = sql->sadGetAlias();
    log.DoSetFieldByName(u"AliasName", platform::Variant(alias));
    log.DoSetFieldByName(u"UserName", platform::Variant(aStatement.Database()->Session()->UserName()));
    log.DoSetFieldByName(u"Finished", platform::Variant(false));
    log.DoSetFieldByName(u"StartTime", platform::Variant::fromDate(platform::now()));
    // Records the time-out still left when the statement starts.
    log.DoSetFieldByName(u"Timeout", platform::Variant(std::int64_t(nxRemainingTimeout())));
    log.SetBlobValue(u"Query", aStatement.Source());
    log.DoPost();
    // A size of zero or less gives an empty bookmark. aStarted is still true, and StmtLogFinish
    // then leaves the row with Finished false.
    bookmark.resize(std::size_t(sqeStmtBookmarkSize > 0 ? sqeStmtBookmarkSize : 0));
    aStarted = true;
    // If the bookmark cannot be read, it is cleared, so the row is never finished.
    if (!bookmark.empty() && log.Cursor()->GetBookmark(bookmark.data(), std::int32_t(bookmark.size())) != 0)
      bookmark.clear();
  } catch (...) {
    try {
      // Cancels a half-made insert so the shared cursor is back in browse state for the next
      // statement; a failing cancel is ignored.
      if (log.State() != nxdsBrowse) log.DoCancel();
    } catch (...) {
    }
  }
  return bookmark;
}

// Finds the row by its bookmark and fills in the end time, the result code and the message. If the
// bookmark no longer leads to the row, the row is left as it is.
void TnxSqlEngine::StmtLogFinish(std::vector<std::uint8_t>& aBookmark, const nxString& aMessage, TnxResult aResult) {
  TnxPadlockGuard guard(*sqeStatementsPadlock);
  if (sqeStmtLogTable && !aBookmark.empty()) {
    TnxsdCursorWrapper& log = *sqeStmtLogTable.get();
    try {
      if (log.Cursor()->SetToBookmark(aBookmark.data(), std::int32_t(aBookmark.size())) == 0) {
        log.DoEdit();
        log.DoSetFieldByName(u"Finished", platform::Variant(true));
        log.DoSetFieldByName(u"EndTime", platform::Variant::fromDate(platform::now()));
        log.DoSetFieldByName(u"ErrorCode", platform::Variant(std::int32_t(aResult)));
        log.SetBlobValue(u"ErrorString", aMessage);
        log.DoPost();
      }
    } catch (...) {
      try {
        if (log.State() != nxdsBrowse) log.DoCancel();
      } catch (...) {
      }
    }
  }
  // Cleared in every case, so a second call for the same execution does nothing.
  aBookmark.clear();
}
