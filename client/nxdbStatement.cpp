/*
 * Runs SQL text or a stored-procedure name through the engine for a dataset, either on a statement
 * held from Prepare until Unprepare or by one StatementExecDirect call that allocates, prepares,
 * binds, executes and frees in one go. sdExecute is the single execution path: Open reaches it
 * through dsOpenEngineCursor and ExecSQL/ExecProc through sdExecNoResult, each saving and
 * restoring sdNoResultSetNeeded around it. Parameters come from Params, with unbound ones filled
 * from the master's current record, and output values are written back after the run; error text,
 * counters and log lines are decoded from memory streams by StreamReader. TnxQuery rewrites its
 * SQL into Text and rebuilds Params on every change, TnxStoredProc asks the database for its
 * parameters, and the data link reopens the dataset when the master moves.
 */
#include "nxdbStatement.h"

#include <string>

#include "nxdbInt.h"
#include "nxllStreams.h"
#include "nxsdNativeVariantConverter.h"
#include "nxsdServerEngineStatement.h"
#include "plCodePage.h"
#include "plFormat.h"
#include "plSqlText.h"

using namespace platform;

PL_CLASS_INFO_IMPL(TnxStatementDataSetDataLink, TDetailDataLink, "TnxStatementDataSetDataLink", nullptr)
PL_CLASS_INFO_IMPL(TnxStatementDataSet, TnxDataset, "TnxStatementDataSet", nullptr)
PL_CLASS_INFO_IMPL(TnxQuery, TnxStatementDataSet, "TnxQuery", nullptr)
PL_CLASS_INFO_IMPL(TnxStoredProc, TnxStatementDataSet, "TnxStoredProc", nullptr)

namespace {

constexpr char16_t kNoSqlStatement[] = u"No SQL statement specified";
constexpr char16_t kPrepareFailed[] = u"Query preparation failed: %s%s";
constexpr char16_t kSetParamsFailed[] = u"Query set parameters failed: %s%s";
constexpr char16_t kExecFailed[] = u"Query execution failed: %s%s";
constexpr char16_t kGetParamsFailed[] = u"Query get parameters failed: %s%s";
constexpr char16_t kCircularDataLink[] = u"Circular data link with data source [%s]";
// Raised by sdApplyOutputParams when the list the engine returns differs from Params in count or
// in any parameter's kind.
constexpr TnxResult kInvalidParameter = 9986;

// Reads from a result stream that may be cut short: a field or text that
// reaches past the end ends the stream, and every later read finds it ended.
class StreamReader {
 public:
  explicit StreamReader(TStream& aStream) : srStream(aStream) {}
  bool Ended() const { return srEnded; }
  // Little-endian: bytes 01 00 00 00 give 1, and FF FF FF FF gives -1 through the
  // unsigned-to-signed cast.
  bool Int32(std::int32_t& aValue) {
    std::uint8_t bytes[4];
    if (!Bytes(bytes, 4)) return false;
    aValue = static_cast<std::int32_t>(static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
                                       static_cast<std::uint32_t>(bytes[2]) << 16 |
                                       static_cast<std::uint32_t>(bytes[3]) << 24);
    return true;
  }
  bool Byte(std::uint8_t& aValue) { return Bytes(&aValue, 1); }
  // aLength bytes of 8-bit text; nothing is read for a length of 0 or less.
  bool Text(std::int32_t aLength, std::string& aText) {
    aText.clear();
    // A zero or negative length reads nothing but still reports an earlier end, so once a read has
    // failed every later one keeps failing.
    if (aLength <= 0) return !srEnded;
    // The length is checked against the bytes left before resizing, so a corrupt length such as
    // 2147483647 ends the stream instead of allocating that much.
    if (srEnded || aLength > Remaining()) return End();
    aText.resize(static_cast<std::size_t>(aLength));
    return Bytes(aText.data(), aLength);
  }

 private:
  std::int64_t Remaining() { return srStream.Size() - srStream.Position(); }
  bool End() {
    srEnded = true;
    return false;
  }
  bool Bytes(void* aBuffer, std::int32_t aCount) {
    // Once ended, reads fail without touching the stream; a Read that returns fewer bytes than
    // asked also ends it.
    if (srEnded || Remaining() < aCount) return End();
    if (srStream.Read(aBuffer, aCount) != aCount) return End();
    return true;
  }
  TStream& srStream;
  bool srEnded = false;
};

TnxOwned<TnxMemoryStream> newStream() { return TnxOwned<TnxMemoryStream>(create<TnxMemoryStream>()); }

nxString ansiText(const std::string& aBytes) { return decodeText(aBytes, ansiCodePage()); }

// Maps by ordinal value, so both enumerations must list the parameter kinds in the same order; the
// same holds for the reverse cast in spFillParams.
TnxParamType toEngineParamType(TParamType aType) { return static_cast<TnxParamType>(static_cast<int>(aType)); }

// Decides whether a get-parameters stream is made in sdExecute and which entries
// sdApplyOutputParams writes back.
bool returnsValue(TnxParamType aType) {
  return aType == nxptOutput || aType == nxptInputOutput || aType == nxptResult;
}

}  // namespace

// ---------------------------------------------------------------------------
// Master link

TDataSet* TnxStatementDataSetDataLink::GetDetailDataSet() { return sddlStatementDataSet; }

void TnxStatementDataSetDataLink::ActiveChanged() {
  // Only an active detail is refreshed; a closed one is not opened by its master becoming active.
  if (sddlStatementDataSet->Active()) sddlStatementDataSet->sdRefreshFromMaster();
}

void TnxStatementDataSetDataLink::RecordChanged(TField* aField) {
  // Only a call without a field, which covers the whole record, refreshes; a change to a single
  // field leaves the detail as it is.
  if (!aField && sddlStatementDataSet->Active()) sddlStatementDataSet->sdRefreshFromMaster();
}

void TnxStatementDataSetDataLink::CheckBrowseMode() {
  if (sddlStatementDataSet->Active()) sddlStatementDataSet->CheckBrowseMode();
}

// ---------------------------------------------------------------------------
// Statement dataset: life

TnxStatementDataSet::TnxStatementDataSet(TComponent* aOwner) : TnxDataset(aOwner) {
  sdDataLink.reset(create<TnxStatementDataSetDataLink>(this));
  sdLog.reset(create<TStringList>());
}

TnxStatementDataSet::~TnxStatementDataSet() {
  sdDataLink.reset();
  sdLog.reset();
}

void TnxStatementDataSet::beforeDestruction() {
  // Errors from releasing the statement and from detaching the master are swallowed, so teardown
  // always reaches its end.
  nxdb_int::ignoringErrors([this] { Unprepare(); });
  TnxDataset::beforeDestruction();
  if (sdDataLink) nxdb_int::ignoringErrors([this] { sdDataLink->SetDataSource(nullptr); });
}

// ---------------------------------------------------------------------------
// Preparation

void TnxStatementDataSet::Prepare() {
  // A second Prepare does nothing and keeps the held statement.
  if (sdAbstractStatement) return;
  // The cursor component is opened before allocation; sdReleaseStatement closes it again when the
  // dataset is not active.
  dsCursor->Open();
  sdRowsAffected = -1;
  sdRecordsRead = 0;
  sdCanModify = false;
  const auto [type, text] = sdGetStatement();
  if (text.empty()) dsRaiseMessage(kNoSqlStatement);
  TnxDatabase* db = dsGetDatabase();
  TnxAbstractStatement* statement = nullptr;
  dsCheck(db->AbstractDatabase()->StatementAlloc(statement, static_cast<std::uint32_t>(dsEffectiveTimeout())));
  // Held before the engine's Prepare so the catch can free it; after any failure Prepared() stays
  // false.
  sdAbstractStatement.reset(statement);
  try {
    TnxOwned<TnxMemoryStream> stream = newStream();
    sdCheckStage(statement->Prepare(type, text, stream.get()), kPrepareFailed, *stream);
  } catch (...) {
    sdAbstractStatement.reset();
    throw;
  }
}

void TnxStatementDataSet::Unprepare() {
  sdReleaseStatement();
  dsFreeKeptFields();
}

void TnxStatementDataSet::sdReleaseStatement() {
  sdAbstractStatement.reset();
  // Closes the cursor component only when the dataset is closed and no open or close is under way,
  // leaving a transition in progress to finish itself.
  if (!Active() && dsCursor && dsCursor->StateTransition() == nxstNone) dsCursor->Close();
}

void TnxStatementDataSet::SetPrepared(bool aValue) {
  if (aValue)
    Prepare();
  else
    Unprepare();
}

// ---------------------------------------------------------------------------
// Properties

void TnxStatementDataSet::SetRequestLive(bool aValue) {
  // An equal value returns before CheckInactive, so setting the same value on an open dataset does
  // not raise.
  if (aValue == sdRequestLive) return;
  CheckInactive();
  sdRequestLive = aValue;
}

bool TnxStatementDataSet::CanModify() const {
  if (!Active() || !sdCanModify || sdReadOnly) return false;
  const TnxDatabase* db = dsGetDatabase();
  // A dataset without a database counts as writable once the checks above pass.
  return !(db && db->ReadOnly());
}

void TnxStatementDataSet::SetDataSource(TDataSource* aValue) {
  // IsLinkedTo catches a source that already depends on this dataset; null is always accepted and
  // detaches the master.
  if (aValue && IsLinkedTo(aValue)) dsRaiseMessage(format(kCircularDataLink, {aValue->Name()}));
  sdDataLink->SetDataSource(aValue);
}

void TnxStatementDataSet::PSSetParams(const TParams& aParams) {
  if (aParams.Count() > 0) sdParams.Assign(aParams);
  Close();
  PSReset();
}

// ---------------------------------------------------------------------------
// Cursor component hooks

void TnxStatementDataSet::dsCursorCheckInactive() {
  TnxDataset::dsCursorCheckInactive();
  // Anything that must be inactive also drops the prepared statement and the kept fields.
  Unprepare();
}

void TnxStatementDataSet::dsCursorShutdown() {
  TnxDataset::dsCursorShutdown();
  // A statement prepared before the last run stays held; otherwise only the cursor component is
  // closed.
  if (!sdWasPrepared) sdReleaseStatement();
}

void TnxStatementDataSet::dsApplyTimeout() {
  // A held statement gets the new timeout as well as the base class's objects.
  if (sdAbstractStatement) sdAbstractStatement->SetTimeout(static_cast<TnxWord32>(dsEffectiveTimeout()));
  TnxDataset::dsApplyTimeout();
}

// ---------------------------------------------------------------------------
// Execution

void TnxStatementDataSet::dsOpenEngineCursor() {
  // Open always asks for a result set, even if the flag was left set by an ExecSQL; the old value
  // comes back on both paths.
  const bool old = std::exchange(sdNoResultSetNeeded, false);
  try {
    sdExecute();
  } catch (...) {
    sdNoResultSetNeeded = old;
    throw;
  }
  sdNoResultSetNeeded = old;
}

void TnxStatementDataSet::sdExecNoResult() {
  CheckInactive();
  const bool old = std::exchange(sdNoResultSetNeeded, true);
  try {
    sdExecute();
  } catch (...) {
    sdNoResultSetNeeded = old;
    throw;
  }
  sdNoResultSetNeeded = old;
  // A cursor the engine returned anyway is freed together with its dictionary, leaving the dataset
  // inactive.
  if (dsAbstractCursor) {
    dsClearDictionary();
    TObject::free(std::exchange(dsAbstractCursor, nullptr));
  }
}

void TnxStatementDataSet::sdParamsFromMaster() {
  TDataSet* master = sdDataLink->DataSet();
  if (!master) return;
  for (int i = 0; i < sdParams.Count(); ++i) {
    TParam& param = sdParams.Items(i);
    // Explicitly bound parameters keep their values; the others take the master field of the same
    // name, and SetBound(false) keeps them unbound so the next master record replaces them again.
    if (param.Bound()) continue;
    param.AssignField(*master->FieldByName(param.Name()));
    param.SetBound(false);
  }
}

TnxSqlParamList TnxStatementDataSet::sdBuildParamList(bool& aReturnsValues) const {
  TnxSqlParamList list;
  list.reserve(static_cast<std::size_t>(sdParams.Count()));
  for (int i = 0; i < sdParams.Count(); ++i) {
    const TParam& param = sdParams.Items(i);
    TnxSqlParamDesc desc{param.Name(), toEngineParamType(param.ParamType()), nxtBoolean, {}};
    nxMapParamToSqlParamDesc(param, desc);
    // Only ever set to true here, so the caller must start it false.
    if (returnsValue(desc.piParamType)) aReturnsValues = true;
    list.push_back(std::move(desc));
  }
  return list;
}

void TnxStatementDataSet::sdCheckStage(TnxResult aCode, const char16_t* aStageFormat, TStream& aStream) const {
  if (aCode == 0) return;
  aStream.SetPosition(0);
  StreamReader reader(aStream);
  std::int32_t length = 0;
  std::string text;
  // A missing or truncated length or text counts as no text, so a stream of only 3 bytes gives
  // length 0 and the plain code is raised.
  if (!reader.Int32(length) || !reader.Text(length, text)) length = 0;
  // With text "x", kExecFailed gives "Query execution failed: " + CR LF + "x" under the engine's
  // code.
  if (length > 0) dsRaiseCodeMessage(aCode, format(aStageFormat, {u"\r\n", ansiText(text)}));
  dsCheck(aCode);
}

// Reads from wherever the engine left the stream; each field is optional, and an early end leaves
// the remaining counters untouched.
void TnxStatementDataSet::sdReadExecStream(TStream& aStream, bool aHasCursor) {
  StreamReader reader(aStream);
  if (aHasCursor) {
    std::uint8_t canModify = 0;
    // The engine's flag counts only when RequestLive is on; sdExecute has just cleared
    // sdCanModify, so a read-only request stays unmodifiable.
    if (reader.Byte(canModify) && sdRequestLive) sdCanModify = canModify != 0;
    std::int32_t unused = 0;
    // The 32-bit value after the flag is read only to step past it.
    reader.Int32(unused);
  } else {
    std::int32_t rows = 0;
    if (reader.Int32(rows)) sdRowsAffected = rows;
  }
  std::int32_t value = 0;
  if (reader.Int32(value)) sdRecordsRead = value;
  std::int32_t lines = 0;
  if (!reader.Int32(lines)) return;
  std::string text;
  // A negative or zero count reads no lines.
  for (std::int32_t i = 0; i < lines; ++i) {
    std::int32_t length = 0;
    if (!reader.Int32(length) || !reader.Text(length, text)) return;
    // Empty lines are consumed but not logged.
    if (length > 0) sdLog->add(ansiText(text));
  }
}

void TnxStatementDataSet::sdApplyOutputParams(const TnxSqlParamList& aList) {
  if (static_cast<int>(aList.size()) != sdParams.Count()) dsRaise(kInvalidParameter);
  for (int i = 0; i < sdParams.Count(); ++i)
    if (aList[static_cast<std::size_t>(i)].piParamType != toEngineParamType(sdParams.Items(i).ParamType()))
      dsRaise(kInvalidParameter);
  for (int i = 0; i < sdParams.Count(); ++i) {
    const TnxSqlParamDesc& entry = aList[static_cast<std::size_t>(i)];
    if (!returnsValue(entry.piParamType)) continue;
    TParam& param = sdParams.Items(i);
    // Empty data yields a null value rather than a decoded one.
    if (entry.piData.empty()) {
      param.SetValue(Variant::null());
      continue;
    }
    Variant value;
    nxFieldBufferToVariant(entry.piDataType, 65001, 0, 0, entry.piData.data(), entry.piData.size(), value);
    param.SetValue(value);
  }
}

TnxMemoryStream& TnxStatementDataSet::sdKeptStream(TnxOwned<TnxMemoryStream>& aStream) {
  // A large reply gives its memory back rather than stay with the dataset.
  constexpr std::int32_t kKeptCapacity = 65536;
  // A stream of 64 KiB or less is emptied in place and keeps its pages for the next run; a larger
  // one is cleared instead.
  if (!aStream) {
    aStream = newStream();
  } else if (aStream->Capacity() > kKeptCapacity) {
    aStream->Clear();
  } else {
    aStream->SetSize(0);
    aStream->SetPosition(0);
  }
  return *aStream;
}

void TnxStatementDataSet::sdExecute() {
  try {
    bool returnsValues = false;
    TnxSqlParamList list;
    // Recorded before this run so dsCursorShutdown later knows whether the statement was held
    // beforehand.
    sdWasPrepared = Prepared();
    if (!sdNoResultSetNeeded) {
      // Fields kept for another text go; a text sent again takes its own.
      const auto [type, text] = sdGetStatement();
      // Kept default fields belong to one text; a changed text frees them so fields made for
      // another result are not reused.
      if (text != sdFieldsText) {
        dsFreeKeptFields();
        sdFieldsText = text;
      }
    }
    // Master values are copied in before the list is built, so this run sends them.
    if (sdDataLink->Active()) sdParamsFromMaster();
    if (sdParams.Count() > 0) {
      list = sdBuildParamList(returnsValues);
      // A held statement is bound now; for direct execution the list travels inside the
      // StatementExecDirect call.
      if (sdAbstractStatement) {
        TnxMemoryStream& stream = sdKeptStream(sdParamsStream);
        sdCheckStage(sdAbstractStatement->SetParams(list, &stream), kSetParamsFailed, stream);
      }
    }
    // omNone for ExecSQL/ExecProc; otherwise read-write only when RequestLive asks for it.
    const TnxOpenMode openMode = sdNoResultSetNeeded ? omNone : sdRequestLive ? omReadWrite : omReadOnly;
    TnxMemoryStream* execStream = &sdKeptStream(sdExecStream);
    // Made only when some parameter returns a value; otherwise null is passed.
    TnxOwned<TnxMemoryStream> getParamsStream = returnsValues ? newStream() : nullptr;
    // Cleared before the run so the catch below can tell whether this run produced any log lines.
    sdLog->clear();
    TnxAbstractCursor* rawCursor = nullptr;
    TnxResult result = 0;
    if (sdAbstractStatement) {
      result = sdAbstractStatement->Exec(rawCursor, openMode, execStream);
    } else {
      const auto [type, text] = sdGetStatement();
      if (text.empty()) dsRaiseMessage(kNoSqlStatement);
      // The direct path repeats Prepare's setup, since no held statement did it.
      dsCursor->Open();
      sdRowsAffected = -1;
      sdRecordsRead = 0;
      sdCanModify = false;
      TnxMemoryStream& prepareStream = sdKeptStream(sdPrepareStream);
      TnxMemoryStream& setParamsStream = sdKeptStream(sdParamsStream);
      // Set by the call to the stage it reached; on failure it chooses which stream holds the
      // error text.
      TnxStatementExecDirectPhase phase = sedAlloc;
      result = dsGetDatabase()->AbstractDatabase()->StatementExecDirect(
          static_cast<std::uint32_t>(dsEffectiveTimeout()), type, text, &prepareStream, list, &setParamsStream,
          rawCursor, openMode, execStream, getParamsStream.get(), phase);
      // A cursor returned with a failure code is freed at once, so only a successful run hands one
      // on.
      if (result != 0) TObject::free(std::exchange(rawCursor, nullptr));
      // Stages with their own stream raise with its text; alloc and free raise the plain code; an
      // exec failure falls through to the execStream check below.
      switch (phase) {
        case sedAlloc:
        case sedFree: dsCheck(result); break;
        case sedPrepare: sdCheckStage(result, kPrepareFailed, prepareStream); break;
        case sedSetParams: sdCheckStage(result, kSetParamsFailed, setParamsStream); break;
        case sedGetParams: sdCheckStage(result, kGetParamsFailed, *getParamsStream); break;
        case sedExec: break;
      }
    }
    // Owns the cursor until it is handed to the dataset, so a raise from the check below frees it.
    TnxOwned<TnxAbstractCursor> cursor(rawCursor);
    sdCheckStage(result, kExecFailed, *execStream);
    // Only the flag in this run's stream can make the result editable.
    sdCanModify = false;
    if (cursor) {
      if (!dsMessageReductionOff()) dsInternalState.include(disJustOpenedCursor);
      dsAbstractCursor = cursor.release();
      try {
        dsReadDictionary();
        // If reading the dictionary or the stream fails, the cursor and its dictionary are both
        // dropped so the dataset is not left half open.
        sdReadExecStream(*execStream, true);
      } catch (...) {
        dsClearDictionary();
        TObject::free(std::exchange(dsAbstractCursor, nullptr));
        throw;
      }
    } else {
      // Without a cursor the stream starts with rows affected, and any earlier result's dictionary
      // is cleared.
      sdReadExecStream(*execStream, false);
      dsClearDictionary();
    }
    if (returnsValues) {
      if (sdAbstractStatement) {
        // Only a held statement fetches outputs here; the direct call has its own get-parameters
        // phase.
        sdCheckStage(sdAbstractStatement->GetParams(list, getParamsStream.get()), kGetParamsFailed, *getParamsStream);
      }
      sdApplyOutputParams(list);
    }
  } catch (InxException& e) {
    if (sdLog->empty()) {
      const UnicodeString log = e.CustomInfos().values(u"SqlLog");
      if (!log.empty()) sdLog->setCommaText(log);
    }
    throw;
  }
}

void TnxStatementDataSet::sdRefreshFromMaster() {
  // A closed detail stays closed.
  if (!Active()) return;
  DisableControls();
  try {
    TDataSet* master = sdDataLink->DataSet();
    // No reopen while the master is in set-key state.
    if (sdDataLink->Active() && master && master->State() != dsSetKey) {
      Close();
      // Close and Open rerun the statement through dsOpenEngineCursor with the new master values.
      Open();
    }
  } catch (...) {
    // Controls are re-enabled on both paths, so a failed reopen does not leave them disabled.
    EnableControls();
    throw;
  }
  EnableControls();
}

// ---------------------------------------------------------------------------
// Query

TnxQuery::TnxQuery(TComponent* aOwner) : TnxStatementDataSet(aOwner) {
  quSql.reset(create<TStringList>());
  quSql->onChange = [this](TStringList&) { quSqlChanged(); };
}

TnxQuery::~TnxQuery() { quSql.reset(); }

void TnxQuery::SetSQL(const TStringList& aValue) {
  // The comparison is exact, so an identical text leaves cursor, statement and parameters
  // untouched.
  if (quSql->text() == aValue.text()) return;
  dsCursor->Close();
  sdReleaseStatement();
  // The assign runs inside an update, and endUpdate is reached on failure as well, so the list is
  // not left in update mode.
  quSql->beginUpdate();
  try {
    quSql->assign(aValue);
  } catch (...) {
    quSql->endUpdate();
    throw;
  }
  quSql->endUpdate();
}

namespace {

// Characters that end an unquoted name; anything else, including '.' and ':', stays in it, so
// ":a,:b" gives the names "a" and "b". Only characters below 0x100 are tested.
bool endsParamName(char16_t c) {
  switch (c) {
    case u'\t': case u'\n': case u'\r': case u' ': case u'(': case u')': case u'*': case u'+': case u',':
    case u'-': case u'/': case u';': case u'<': case u'=': case u'>':
      return true;
    default:
      return false;
  }
}

}  // namespace

void TnxQuery::quParseSql(UnicodeStringView aText, bool aCreate, nxString& aResult, TParams* aParams) {
  aResult.assign(aText);
  char16_t quote = 0, prev = 0;
  bool lineComment = false;
  int depth = 0;
  std::size_t i = 0;
  // aResult changes length as markers are replaced, so the bound is read again on every turn; a
  // NUL stops the scan.
  while (i < aResult.size() && aResult[i] != 0) {
    const char16_t c = aResult[i];
    // Inside a line comment everything up to a CR or LF is skipped; the line end itself is then
    // scanned as text.
    if (lineComment) {
      if (c != u'\n' && c != u'\r') {
        ++i;
        continue;
      }
      lineComment = false;
    }
    const char16_t next = i + 1 < aResult.size() ? aResult[i + 1] : char16_t{0};
    if (quote == 0) {
      if (depth == 0) {
        if (c == u'/' && next == u'*') {
          depth = 1;
          prev = 0;
          i += 2;
          continue;
        }
        // The first '-' or '/' passes through as text and sets prev; the second turns the rest of
        // the line into a comment.
        if ((c == u'-' || c == u'/') && prev == c) {
          lineComment = true;
          prev = 0;
          ++i;
          continue;
        }
      } else {
        if (c == u'/' && next == u'*') {
          ++depth;
          prev = 0;
          i += 2;
        } else if (c == u'*' && next == u'/') {
          --depth;
          prev = 0;
          i += 2;
        } else {
          ++i;
        }
        continue;
      }
    }
    // Quoted text is jumped to its closing quote, or to the end if unclosed, so ":x" inside quotes
    // is no marker; a doubled quote closes and reopens with the same effect.
    if (c == u'\'' || c == u'"') {
      const std::size_t close = aResult.find(c, i + 1);
      i = close == nxString::npos ? aResult.size() : close + 1;
      prev = c;
      continue;
    }
    if (c == u':') {
      // "::" is stepped over whole and stays as two colons.
      if (next == u':') {
        i += 2;
        prev = u':';
        continue;
      }
      nxString name;
      std::size_t length = 0;
      // :"my name" gives the name "my name", and the replaced length runs through the closing
      // quote; an unclosed quote takes the rest of the text.
      if (next == u'"') {
        const std::size_t close = aResult.find(u'"', i + 2);
        const std::size_t stop = close == nxString::npos ? aResult.size() : close;
        name = aResult.substr(i + 2, stop - (i + 2));
        length = (close == nxString::npos ? aResult.size() : close + 1) - i;
      } else {
        std::size_t j = i + 1;
        if (j < aResult.size()) ++j;  // the first character always belongs to the name
        // A NUL ends the text, so it ends a name as well.
        while (j < aResult.size() && aResult[j] != 0 && !(aResult[j] < 0x100 && endsParamName(aResult[j]))) ++j;
        name = aResult.substr(i + 1, j - (i + 1));
        length = j - i;
      }
      if (aCreate && aParams) aParams->CreateParam(ftUnknown, name, ptUnknown);
      // The whole marker becomes one '?', so i + 1 is the character after it: "a=:id and" becomes
      // "a=? and" with the name "id".
      aResult.replace(i, length, u"?");
      ++i;
      prev = u'?';
      continue;
    }
    prev = c;
    ++i;
  }
}

void TnxQuery::quSqlChanged() {
  // While loading, only Text is rewritten; the Params loaded with the component are kept.
  if (Loading()) {
    quParseSql(quSql->text(), false, quText, nullptr);
  } else {
    dsCursor->Close();
    sdReleaseStatement();
    // Params are rebuilt from the markers in the order they appear, and the values of old
    // parameters with the same names are carried over by AssignValues.
    if (quParamCheck || Designing()) {
      TParams fresh;
      quParseSql(quSql->text(), true, quText, &fresh);
      fresh.AssignValues(sdParams);
      sdParams.Clear();
      sdParams.Assign(fresh);
    } else {
      // With ParamCheck off at run time the text is sent as written, markers included.
      quText = quSql->text();
    }
    DataEvent(dePropertyChange, 0);
  }
  const std::size_t nul = quText.find(char16_t{0});
  if (nul != nxString::npos) quText.resize(nul);
}

UnicodeString TnxQuery::PSGetTableName() { return GetTableNameFromSQL(quSql->text()); }

void TnxQuery::PSSetCommandText(UnicodeStringView aText) {
  if (!aText.empty()) quSql->setText(aText);
}

std::unique_ptr<TIndexDef> TnxQuery::PSGetDefaultOrder() {
  std::unique_ptr<TIndexDef> order = TnxStatementDataSet::PSGetDefaultOrder();
  // Falls back to the index implied by the SQL's ORDER BY when the base class gives none.
  if (!order) order = GetIndexForOrderBy(quSql->text(), this);
  return order;
}

// ---------------------------------------------------------------------------
// Stored procedure

void TnxStoredProc::SetStoredProcName(const nxString& aValue) {
  // While loading only the name is stored: no check, no unprepare, no parameter fetch.
  if (Loading()) {
    spStoredProcName = aValue;
    return;
  }
  CheckInactive();
  // Checked after CheckInactive, so an open dataset raises even for the same name.
  if (aValue == spStoredProcName) return;
  spStoredProcName = aValue;
  Unprepare();
  sdParams.Clear();
  // At design time parameters are fetched at once; errors are ignored so an unknown name is still
  // accepted.
  if (Designing()) nxdb_int::ignoringErrors([this] { spFillParams(); });
}

void TnxStoredProc::Prepare() {
  TnxStatementDataSet::Prepare();
  // Parameters are fetched only when none exist, so ones set by hand or loaded with the component
  // are kept.
  if (sdParams.Count() == 0) spFillParams();
}

void TnxStoredProc::RefreshParam() {
  sdParams.Clear();
  spFillParams();
}

void TnxStoredProc::spFillParams() {
  TnxDatabase* db = Database();
  if (!db) dsRaiseMessage(u"DataSet cannot open its database");
  TnxStoredProcParamList list = db->GetStoredProcParams(spStoredProcName);
  // A name with no procedure parameters is tried as a function, which a procedure without
  // parameters also triggers.
  if (list.empty()) list = db->GetStoredFuncParams(spStoredProcName);
  for (const TnxStoredProcParamDesc& entry : list) {
    TParam& param = sdParams.CreateParam(TnxBaseVclFieldMapper::MapVadurToParamType(entry.piDataType),
                                         entry.piParamName, static_cast<TParamType>(entry.piParamType));
    param.SetSize(entry.piSize);
  }
}

void TnxStoredProc::PSSetCommandText(UnicodeStringView aText) {
  if (!aText.empty()) SetStoredProcName(nxString(aText));
}
