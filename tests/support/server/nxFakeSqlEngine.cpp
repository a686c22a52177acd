/*
 * A scripted SQL engine for tests: StatementAlloc hands out FakeSqlStatement objects that record
 * every prepare, exec, setParams and getParams call in the engine's calls list and answer from the
 * statement text instead of running SQL. Prepare stores the text and type, SetParams keeps the
 * parameters that a later Exec reads for WHERE and UPDATE values, and Exec chooses its answer by
 * matching the text against a few fixed patterns. Answers go to the caller's stream as
 * little-endian int32 values and length-prefixed texts, and the stream is put back where writing
 * began so the caller reads from there. SELECT copies rows of a table, opened through the
 * database's own cursors, into a result set cursor that is handed to the caller.
 */
#include "nxFakeSqlEngine.h"

#include <cstring>
#include <regex>
#include <string>

#include "nxllException.h"
#include "nxllStreams.h"
#include "nxsrTimeoutHandling.h"
#include "plString.h"

PL_CLASS_INFO_IMPL(FakeSqlEngine, TnxBaseSqlEngine, "FakeSqlEngine", nullptr)
PL_CLASS_INFO_IMPL(FakeSqlStatement, TnxServerStatement, "FakeSqlStatement", nullptr)

namespace {

// Writes the value as 4 bytes, least significant first, whatever the host order; for example 1000
// becomes E8 03 00 00.
void putInt32(TStream& aStream, std::int32_t aValue) {
  std::uint8_t bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(aValue) >> (8 * i));
  aStream.WriteBuffer(bytes, 4);
}

// An int32 byte count followed by the bytes; an empty text writes only the count 0.
void putText(TStream& aStream, const std::string& aText) {
  putInt32(aStream, static_cast<std::int32_t>(aText.size()));
  if (!aText.empty()) aStream.WriteBuffer(aText.data(), static_cast<std::int32_t>(aText.size()));
}

// Matches "SELECT * FROM <table>" with an optional "WHERE <field> = ?", in any letter case; group
// 1 is the table and group 2 the field, empty when there is no WHERE.
const std::regex kSelect(R"(^\s*SELECT\s+\*\s+FROM\s+(\S+)(?:\s+WHERE\s+(\w+)\s*=\s*\?)?\s*$)", std::regex::icase);
// Failure scripts "<kind> <stage> <code> <message>", case sensitive; for example "fail exec 9000
// boom" makes the exec stage answer 9000 with the message "boom".
const std::regex kFailure(R"(^(fail|silent|overlong) (\w+) (\d+) ?([^\r\n]*)\s*$)");
// Matches "UPDATE <table> SET <field> = ? WHERE <key> = ?"; the first parameter is the new value
// and the second the key.
const std::regex kUpdate(R"(^\s*UPDATE\s+(\S+)\s+SET\s+(\w+)\s*=\s*\?\s+WHERE\s+(\w+)\s*=\s*\?\s*$)",
                         std::regex::icase);

// Frees a cursor of the fake's own on every way out.
struct FakeCursorOwner {
  TnxAbstractCursor* cursor;
  ~FakeCursorOwner() {
    if (cursor) TnxAbstractServerObject::Free(cursor);
  }
};

}  // namespace

TnxResult FakeSqlEngine::StatementAlloc(TnxAbstractDatabase* aDatabase, TnxAbstractStatement*& aStatement,
                                        TnxWord32 aTimeout) {
  aStatement = platform::create<FakeSqlStatement>(this, static_cast<TnxServerDatabase*>(aDatabase), aTimeout);
  return 0;
}

// The number of recorded calls whose type equals aType, such as "exec".
std::size_t FakeSqlEngine::CountOf(const std::string& aType) const {
  std::size_t n = 0;
  for (const FakeSqlCall& call : calls) n += call.type == aType ? 1 : 0;
  return n;
}

// The first catalogue routine whose name equals aName, ignoring ASCII case; null when none does.
const FakeRoutine* FakeSqlEngine::FindRoutine(const nxString& aName) const {
  for (const FakeRoutine& routine : catalogue)
    if (platform::sameTextAscii(routine.name, aName)) return &routine;
  return nullptr;
}

// The returned reference points into the calls vector and stays valid only until the next call is
// recorded, so callers fill in extra fields straight away.
FakeSqlCall& FakeSqlStatement::Record(const char* aType, std::size_t aParams) {
  FakeSqlCall call;
  call.type = aType;
  call.text = fsText;
  call.params = aParams;
  call.execDirect = asExecDirect;
  call.deadline = nxGetThreadDeadline();
  // A snapshot of the server engine's counter of statements executing at the moment of the call.
  call.executing = static_cast<TnxServerDatabase*>(asDatabase)->ServerEngine()->seExecutingStatements.load();
  call.statementType = fsType;
  fsEngine->calls.push_back(call);
  return fsEngine->calls.back();
}

// Answers 0 unless the statement text is a failure script for this stage, so callers treat any
// non-zero result as the stage's failure; a script with code 0 therefore has no effect. "silent"
// returns the code and writes nothing; "fail" and "overlong" write to the stream only when one is
// given.
TnxResult FakeSqlStatement::StageFailure(const char* aStage, TStream* aStream) {
  const std::string text = platform::toUtf8(fsText);
  std::smatch match;
  if (!std::regex_match(text, match, kFailure) || match[2].str() != aStage) return 0;
  const TnxResult code = std::stoi(match[3].str());
  if (match[1].str() == "fail" && aStream) {
    TnxOwned<platform::TStringList> log(platform::create<platform::TStringList>());
    for (const char* line : kFakeSqlLogLines) log->add(platform::fromUtf8(line));
    // The message text followed by the log lines, packed as custom info under "SqlLog".
    const std::string message = match[4].str() + platform::toUtf8(nxEncodeCustomInfo(u"SqlLog", log->commaText()));
    putText(*aStream, message);
  } else if (match[1].str() == "overlong" && aStream) {
    // The length claims 1000 bytes but only 3 follow, so a reader runs out of data.
    putInt32(*aStream, 1000);  // more than follows
    aStream->WriteBuffer("abc", 3);
  }
  return code;
}

TnxResult FakeSqlStatement::ssPrepare(TnxStatementType aStatementType, const nxString& aQueryText, TStream* aStream) {
  fsText = aQueryText;
  fsType = aStatementType;
  Record("prepare", 0);
  // An unknown stored procedure is refused at prepare, before any failure script is looked at.
  if (aStatementType == stStoredProcedure && !fsEngine->FindRoutine(aQueryText)) return 8712;
  return StageFailure("prepare", aStream);
}

TnxResult FakeSqlStatement::ssExec(TnxAbstractCursor*& aCursor, TnxOpenMode aOpenMode, TStream* aStream) {
  aCursor = nullptr;
  Record("exec", 0).openMode = aOpenMode;
  // A test hook that runs during every exec, before any answer is chosen.
  if (fsEngine->duringExec) fsEngine->duringExec();
  // Stored procedures return before StageFailure, so a failure script never fails their exec; they
  // write three zero int32 values and open no cursor.
  if (fsType == stStoredProcedure) {
    if (aStream) {
      const std::int64_t start = aStream->Position();
      for (int i = 0; i < 3; ++i) putInt32(*aStream, 0);
      aStream->SetPosition(start);
    }
    return 0;
  }
  if (const TnxResult failed = StageFailure("exec", aStream)) return failed;
  const std::string text = platform::toUtf8(fsText);
  // "raise N" throws an exception with code N instead of returning a result, for example "raise
  // 42" throws 42.
  if (text.rfind("raise ", 0) == 0) throw EnxBaseException(std::stoi(text.substr(6)));
  std::smatch match;
  if (std::regex_match(text, match, kSelect)) {
    const nxString table = platform::fromUtf8(match[1].str());
    // A table name starting with '#' asks for the routine catalogue instead of a real table.
    if (!table.empty() && table[0] == u'#') return ExecCatalogue(table, aCursor, aStream);
    return ExecSelect(table, platform::fromUtf8(match[2].str()), aCursor, aStream);
  }
  if (std::regex_match(text, match, kUpdate))
    return ExecUpdate(platform::fromUtf8(match[1].str()), platform::fromUtf8(match[2].str()),
                      platform::fromUtf8(match[3].str()), aStream);
  // Writes 5, 5, 3 and the text "abcd", then a length of 100 with only 3 bytes after it.
  if (text.rfind("truncated", 0) == 0 && aStream) {
    const std::int64_t start = aStream->Position();
    for (const std::int32_t value : {5, 5, 3}) putInt32(*aStream, value);
    putText(*aStream, "abcd");
    putInt32(*aStream, 100);  // claims more than follows
    aStream->WriteBuffer("xyz", 3);
    aStream->SetPosition(start);
    return 0;
  }
  // "rows N" writes N twice, then 2, then each log line as a text; a text matching none of the
  // patterns answers 0 with no cursor and writes nothing.
  if (text.rfind("rows ", 0) == 0 && aStream) {
    const std::int32_t rows = std::stoi(text.substr(5));
    const std::int64_t start = aStream->Position();
    putInt32(*aStream, rows);
    putInt32(*aStream, rows);
    putInt32(*aStream, 2);
    for (const char* line : kFakeSqlLogLines) putText(*aStream, line);
    aStream->SetPosition(start);
  }
  return 0;
}

TnxResult FakeSqlStatement::ssSetParams(TnxSqlParamList& aParams, TStream* aStream) {
  // The parameters are kept for a later Exec, which reads the first one as the WHERE value, or the
  // first two as the new value and the key of an UPDATE.
  Record("setParams", aParams.size()).paramValues = aParams;
  fsParams = aParams;
  return StageFailure("setParams", aStream);
}

TnxResult FakeSqlStatement::ssGetParams(TnxSqlParamList& aParams, TStream* aStream) {
  Record("getParams", aParams.size());
  if (const TnxResult failed = StageFailure("getParams", aStream)) return failed;
  if (const FakeRoutine* routine = fsType == stStoredProcedure ? fsEngine->FindRoutine(fsText) : nullptr) {
    // Output values are copied by position, over the shorter of the two lists; input parameters
    // keep their data.
    for (std::size_t i = 0; i < aParams.size() && i < routine->arguments.size(); ++i) {
      const TnxParamType kind = aParams[i].piParamType;
      if (kind == nxptOutput || kind == nxptInputOutput || kind == nxptResult)
        aParams[i].piData = routine->arguments[i].output;
    }
  }
  if (fsEngine->onGetParams) fsEngine->onGetParams(aParams);
  return 0;
}

// No password, shared, no index name with ID -1, filter timeout 500; a failure becomes an
// exception, and the caller owns the returned cursor.
TnxAbstractCursor* FakeSqlStatement::OpenTable(const nxString& aTable, TnxOpenMode aOpenMode) {
  TnxAbstractCursor* cursor = nullptr;
  const TnxResult result =
      asDatabase->CursorOpen(cursor, aTable, u"", aOpenMode, smShared, 0, u"", -1, false, {}, 500, nullptr);
  if (result != 0) throw EnxBaseException(result);
  return cursor;
}

TnxResult FakeSqlStatement::ExecSelect(const nxString& aTable, const nxString& aWhereField, TnxAbstractCursor*& aCursor,
                                       TStream* aStream) {
  FakeCursorOwner source{OpenTable(aTable, omReadOnly)};
  auto* database = static_cast<TnxServerDatabase*>(asDatabase);
  TnxOwned<TnxDataDictionary> dict(platform::create<TnxDataDictionary>());
  dict->Assign(source.cursor->Get_Dictionary());
  FakeCursorOwner result{database->sadCreateResultSet(dict.get(), 0)};
  TnxFieldsDescriptor* fields = source.cursor->FieldsDescriptor();
  // Sixteen bytes of slack beyond the record length.
  std::vector<std::uint8_t> record(static_cast<std::size_t>(fields->RecordLength()) + 16);
  if (const TnxResult begun = source.cursor->SetToBegin()) return begun;
  TnxBlobFields blobFields;
  fields->HasBlobFields(blobFields);
  const std::int32_t where = aWhereField.empty() ? -1 : fields->GetFieldFromName(aWhereField);
  // A WHERE on an unknown field, or with no parameter set, answers 9986 before any row is read.
  if (!aWhereField.empty() && (where < 0 || fsParams.empty())) return 9986;
  std::int32_t count = 0;
  while (source.cursor->RecordGetNext(nxltNoLock, record.data()) == 0) {
    if (where >= 0) {
      const TnxFieldDescriptor* field = fields->Fields(where);
      // The first parameter cut or padded with zeros to the field's length; for a 4-byte field and
      // the parameter bytes "ab", the wanted value is "ab" followed by two zero bytes, compared
      // byte for byte with the stored field.
      std::vector<std::uint8_t> wanted(static_cast<std::size_t>(field->fdLength), 0);
      std::memcpy(wanted.data(), fsParams[0].piData.data(), std::min(wanted.size(), fsParams[0].piData.size()));
      // A null field never matches, even when the wanted bytes are all zero.
      if (fields->IsRecordFieldNull(where, record.data()) ||
          std::memcmp(record.data() + field->fdOffset, wanted.data(), wanted.size()) != 0)
        continue;
    }
    // BLOB fields are copied as null, so result rows hold no BLOB numbers of the source table.
    for (const std::int32_t blob : blobFields) fields->SetRecordFieldNull(blob, record.data(), true);
    if (const TnxResult inserted = result.cursor->RecordInsert(nxltNoLock, record.data(), nullptr)) return inserted;
    ++count;
  }
  if (const TnxResult begun = result.cursor->SetToBegin()) return begun;
  if (aStream) {
    const std::int64_t start = aStream->Position();
    // Result header: an editable flag byte, then 0, the row count and 0 as int32 values.
    const std::uint8_t editable = fsEngine->editableResults ? 1 : 0;
    aStream->WriteBuffer(&editable, 1);
    putInt32(*aStream, 0);
    putInt32(*aStream, count);
    putInt32(*aStream, 0);
    aStream->SetPosition(start);
  }
  // The result set goes to the caller; the source cursor is still freed by its owner on return.
  aCursor = std::exchange(result.cursor, nullptr);
  return 0;
}

// The text of a wide-string parameter.
static nxString wideParam(const TnxSqlParamDesc& aParam) {
  nxString text;
  for (std::size_t i = 0; i + 1 < aParam.piData.size(); i += 2) {
    const auto c = static_cast<char16_t>(aParam.piData[i] | aParam.piData[i + 1] << 8);
    if (c == 0) break;
    text += c;
  }
  return text;
}

TnxResult FakeSqlStatement::ExecCatalogue(const nxString& aTable, TnxAbstractCursor*& aCursor, TStream* aStream) {
  nxString upper = aTable;
  for (char16_t& c : upper)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  // Names containing "FUNCTION" list functions, all others procedures; "ARGUMENTS" adds a row for
  // each argument instead of one for each routine.
  const bool functions = upper.find(u"FUNCTION") != nxString::npos;
  const bool arguments = upper.find(u"ARGUMENTS") != nxString::npos;
  const nxString prefix = functions ? u"FUNCTION" : u"PROCEDURE";
  TnxOwned<TnxDataDictionary> dict(platform::create<TnxDataDictionary>());
  TnxFieldsDescriptor* fields = dict->FieldsDescriptor();
  fields->AddField(prefix + u"_NAME", u"", nxtWideString, 128, 0, false);
  if (arguments) {
    for (const char16_t* column : {u"_ARGUMENT_NAME", u"_ARGUMENT_TYPE", u"_ARGUMENT_KIND"})
      fields->AddField(prefix + column, u"", nxtWideString, 128, 0, false);
    // The field numbers 0 to 4 set in add follow the order of these AddField calls.
    fields->AddField(prefix + u"_ARGUMENT_UNITS", u"", nxtInt32, 0, 0, false);
  }
  auto* database = static_cast<TnxServerDatabase*>(asDatabase);
  FakeCursorOwner result{database->sadCreateResultSet(dict.get(), 0)};
  std::vector<std::uint8_t> record(static_cast<std::size_t>(result.cursor->FieldsDescriptor()->RecordLength()) + 16);
  // Without a parameter the wanted name is empty, so only routines with an empty name match.
  const nxString wanted = arguments && !fsParams.empty() ? wideParam(fsParams[0]) : nxString();
  std::int32_t count = 0;
  for (const FakeRoutine& routine : fsEngine->catalogue) {
    if (routine.function != functions) continue;
    if (arguments && !platform::sameTextAscii(routine.name, wanted)) continue;
    auto add = [&](const FakeRoutineArgument* aArgument) {
      result.cursor->FieldsDescriptor()->InitRecord(record.data());
      result.cursor->SetFieldAsVariant(record.data(), 0, platform::Variant(routine.name));
      if (aArgument) {
        result.cursor->SetFieldAsVariant(record.data(), 1, platform::Variant(aArgument->name));
        result.cursor->SetFieldAsVariant(record.data(), 2, platform::Variant(aArgument->type));
        result.cursor->SetFieldAsVariant(record.data(), 3, platform::Variant(aArgument->kind));
        result.cursor->SetFieldAsVariant(record.data(), 4, platform::Variant(static_cast<int>(aArgument->units)));
      }
      // The count grows before the insert, but a failed insert returns at once and no header is
      // written.
      ++count;
      return result.cursor->RecordInsert(nxltNoLock, record.data(), nullptr);
    };
    if (!arguments) {
      if (const TnxResult inserted = add(nullptr)) return inserted;
      continue;
    }
    // In arguments mode a routine with no arguments adds no rows.
    for (const FakeRoutineArgument& argument : routine.arguments)
      if (const TnxResult inserted = add(&argument)) return inserted;
  }
  if (const TnxResult begun = result.cursor->SetToBegin()) return begun;
  if (aStream) {
    const std::int64_t start = aStream->Position();
    const std::uint8_t editable = 0;
    aStream->WriteBuffer(&editable, 1);
    for (const std::int32_t value : {0, count, 0}) putInt32(*aStream, value);
    aStream->SetPosition(start);
  }
  aCursor = std::exchange(result.cursor, nullptr);
  return 0;
}

TnxResult FakeSqlStatement::ExecUpdate(const nxString& aTable, const nxString& aField, const nxString& aKey,
                                       TStream* aStream) {
  // Both the new value and the key parameter are needed, else 9986; an unknown field or key
  // answers 10024.
  if (fsParams.size() < 2) return 9986;
  FakeCursorOwner cursor{OpenTable(aTable, omReadWrite)};
  TnxFieldsDescriptor* fields = cursor.cursor->FieldsDescriptor();
  const std::int32_t field = fields->GetFieldFromName(aField), key = fields->GetFieldFromName(aKey);
  if (field < 0 || key < 0) return 10024;
  auto storage = [&](std::int32_t aNo, const std::vector<std::uint8_t>& aData) {
    std::vector<std::uint8_t> value(static_cast<std::size_t>(fields->Fields(aNo)->fdLength), 0);
    std::memcpy(value.data(), aData.data(), std::min(value.size(), aData.size()));
    return value;
  };
  const std::vector<std::uint8_t> newValue = storage(field, fsParams[0].piData);
  const std::vector<std::uint8_t> keyValue = storage(key, fsParams[1].piData);
  std::vector<std::uint8_t> record(static_cast<std::size_t>(fields->RecordLength()) + 16);
  std::int32_t rows = 0;
  if (const TnxResult begun = cursor.cursor->SetToBegin()) return begun;
  // Only the first row whose key matches is changed, so the rows written are 0 or 1.
  while (rows == 0 && cursor.cursor->RecordGetNext(nxltNoLock, record.data()) == 0) {
    if (fields->IsRecordFieldNull(key, record.data())) continue;
    const std::uint8_t* at = record.data() + fields->Fields(key)->fdOffset;
    if (std::memcmp(at, keyValue.data(), keyValue.size()) != 0) continue;
    fields->SetRecordField(field, record.data(), newValue.data());
    if (const TnxResult changed = cursor.cursor->RecordModify(record.data(), true, nullptr)) return changed;
    rows = 1;
  }
  // Header: the rows changed written twice, then 0.
  if (aStream) {
    const std::int64_t start = aStream->Position();
    putInt32(*aStream, rows);
    putInt32(*aStream, rows);
    putInt32(*aStream, 0);
    aStream->SetPosition(start);
  }
  return 0;
}
