#include "TessStandIn.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "TessBankSchema.h"
#include "TessSampleBank.h"
#include "nxdb.h"
#include "nxllStreams.h"
#include "plFileSystem.h"

using namespace platform;

// Registers the engine's class information with TnxBaseSqlEngine as its base.
PL_CLASS_INFO_IMPL(tesstest::StandInSqlEngine, TnxBaseSqlEngine, "StandInSqlEngine", nullptr)

namespace tesstest {

namespace {

// Shared by setClock, fixedNow and fixedClock; it stays 0 until setClock is first called.
DateTime gNow = 0;
DateTime fixedNow() { return gNow; }

// Writes aValue as four bytes, lowest first; the cast to unsigned makes the shifts well defined
// for negative values. Example: 0x01020304 goes out as 04 03 02 01, and -1 as FF FF FF FF.
void putInt32(TStream& aStream, std::int32_t aValue) {
  std::uint8_t bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(aValue) >> (8 * i));
  aStream.WriteBuffer(bytes, 4);
}

// Frees the cursor it holds when it leaves scope, so each early return in ssExec disposes of the
// half-built result set; a successful ssExec takes the pointer out with std::exchange first,
// leaving nullptr so nothing is freed.
struct CursorOwner {
  TnxAbstractCursor* cursor;
  ~CursorOwner() {
    if (cursor) TnxAbstractServerObject::Free(cursor);
  }
};

// Statement handed out by StandInSqlEngine::StatementAlloc: prepare only keeps the text,
// parameters are accepted and ignored, and execution asks the engine's Answer for rows.
class StandInStatement : public TnxServerStatement {
  PL_CLASS_INFO_DECL()
 public:
  StandInStatement(StandInSqlEngine* aEngine, TnxServerDatabase* aDatabase, std::uint32_t aTimeout)
      : TnxServerStatement(aDatabase, aTimeout), stEngine(aEngine) {}

  TnxResult ssPrepare(TnxStatementType, const nxString& aQueryText, TStream*) override {
    stText = aQueryText;
    return 0;
  }
  TnxResult ssSetParams(TnxSqlParamList&, TStream*) override { return 0; }
  TnxResult ssGetParams(TnxSqlParamList&, TStream*) override { return 0; }

  // Appends the text to the engine's sent list before answering, so texts without a result are
  // recorded too. The reply stream, when given, is written from its current position and rewound
  // to that position afterwards, so the caller reads the header just written.
  TnxResult ssExec(TnxAbstractCursor*& aCursor, TnxOpenMode, TStream* aStream) override {
    aCursor = nullptr;
    stEngine->sent.push_back(stText);
    const std::optional<ResultTable> answer = stEngine->Answer(stText);
    const std::int64_t start = aStream ? aStream->Position() : 0;
    if (!answer) {
      if (aStream) {
        // A text without an answer yields no cursor and three zero 32-bit values on the stream,
        // with no leading byte.
        for (int i = 0; i < 3; ++i) putInt32(*aStream, 0);
        aStream->SetPosition(start);
      }
      return 0;
    }
    // The dictionary is built from Answer's columns in order, so field i of the result set matches
    // entry i of each row.
    TnxOwned<TnxDataDictionary> dict(create<TnxDataDictionary>());
    for (const Column& c : answer->columns) dict->FieldsDescriptor()->AddField(c.name, u"", c.type, c.units, 0, false);
    // The statement was constructed with a TnxServerDatabase, so this downcast matches what
    // StatementAlloc passed in.
    CursorOwner result{static_cast<TnxServerDatabase*>(asDatabase)->sadCreateResultSet(dict.get(), 0)};
    TnxFieldsDescriptor* fields = result.cursor->FieldsDescriptor();
    // One buffer of RecordLength plus 16 bytes is reused for every row; InitRecord resets it
    // before each row is filled.
    std::vector<std::uint8_t> record(static_cast<std::size_t>(fields->RecordLength()) + 16);
    for (const std::vector<Variant>& row : answer->rows) {
      fields->InitRecord(record.data());
      for (std::size_t i = 0; i < row.size(); ++i) {
        // A null or empty Variant becomes a null field; a row shorter than the column list leaves
        // its trailing fields as InitRecord left them.
        if (row[i].isNullOrEmpty())
          fields->SetRecordFieldNull(static_cast<std::int32_t>(i), record.data(), true);
        else
          result.cursor->SetFieldAsVariant(record.data(), static_cast<std::int32_t>(i), row[i]);
      }
      // An insert failure is returned as is, and CursorOwner frees the partly filled result set.
      if (const TnxResult inserted = result.cursor->RecordInsert(nxltNoLock, record.data(), nullptr)) return inserted;
    }
    // Rewinds the result set so the caller reads from the first row.
    if (const TnxResult begun = result.cursor->SetToBegin()) return begun;
    if (aStream) {
      const std::uint8_t editable = 0;
      aStream->WriteBuffer(&editable, 1);
      // A zero byte, then 0, the row count and 0 as 32-bit values; with two answer rows the stream
      // gets 00, then 00 00 00 00, 02 00 00 00, 00 00 00 00.
      for (const std::int32_t value : {0, static_cast<std::int32_t>(answer->rows.size()), 0}) putInt32(*aStream, value);
      aStream->SetPosition(start);
    }
    // Ownership passes to the caller here; the nullptr left behind keeps CursorOwner from freeing
    // it.
    aCursor = std::exchange(result.cursor, nullptr);
    return 0;
  }

 private:
  StandInSqlEngine* stEngine;
  nxString stText;
};

PL_CLASS_INFO_IMPL(StandInStatement, TnxServerStatement, "StandInStatement", nullptr)

bool startsWithNoCase(const nxString& aText, std::u16string_view aPrefix) {
  // ASCII case-insensitive prefix test; a text shorter than the prefix gives false. Example:
  // "SELECT * FROM qbnk order by ID" matches "select * from qbnk".
  return aText.size() >= aPrefix.size() && sameTextAscii(aText.substr(0, aPrefix.size()), aPrefix);
}
// Case-sensitive substring test, unlike startsWithNoCase.
bool contains(const nxString& aText, std::u16string_view aPart) { return aText.find(aPart) != nxString::npos; }

// Column builders for Answer: text columns take a width in units, 60 unless given, and numeric
// ones take 0.
Column wide(const char16_t* aName, std::int32_t aUnits = 60) { return {aName, nxtWideString, aUnits}; }
Column int32(const char16_t* aName) { return {aName, nxtInt32, 0}; }
Column real(const char16_t* aName) { return {aName, nxtDouble, 0}; }

// Everything that opens the bank's folder outside the window.
struct EngineScope {
  TnxOwned<TnxServerEngine> engine;
  TnxOwned<TnxSession> session;
  TnxOwned<TnxDatabase> database;
  std::vector<TnxOwned<TnxTable>> tables;
  // Opens engine, session and database in that order, each linked to the one before it; the
  // database opens on aFolder with the bank's table extension and password.
  explicit EngineScope(const std::string& aFolder) {
    engine = TnxOwned<TnxServerEngine>(create<TnxServerEngine>(nullptr));
    engine->SetTableExtension(kTessTableExtension);
    engine->SetActive(true);
    session = TnxOwned<TnxSession>(create<TnxSession>(nullptr));
    session->SetServerEngine(engine.get());
    session->SetPassword(kTessPassword);
    database = TnxOwned<TnxDatabase>(create<TnxDatabase>(nullptr));
    database->SetSession(session.get());
    database->SetAliasPath(fromUtf8(aFolder));
    database->Open();
  }
  // Tables are destroyed newest first before the database closes; the members are then destroyed
  // after this body, database before session before engine.
  ~EngineScope() {
    while (!tables.empty()) tables.pop_back();
    database->Close();
  }
  // Each call opens a further table object, even for a name already opened; the returned pointer
  // stays valid until the scope ends.
  TnxTable* Table(const char16_t* aName) {
    tables.emplace_back(create<TnxTable>(nullptr));
    tables.back()->SetDatabase(database.get());
    tables.back()->SetTableName(aName);
    tables.back()->Open();
    return tables.back().get();
  }
};

}  // namespace

// Copies the sample bank's questions with hantei null, the model's mark for a question never
// answered.
std::vector<Question> sampleQuestions() {
  std::vector<Question> result;
  for (const TessSampleQuestion& q : tessSampleQuestions())
    result.push_back({q.id, q.examName, q.number, q.category, q.categoryNumber, q.categoryMain, q.keyword, q.correct,
                      Variant::null()});
  return result;
}

void buildBank(const std::string& aFolder, const std::vector<Question>& aQuestions, const std::vector<Answer>& aAnswers,
               const std::vector<RunRow>& aRuns, BankMade aMade) {
  EngineScope scope(aFolder);
  TnxOwned<TnxDataDictionary> dict = tessBankDictionary();
  // For either older layout, the dictionary and every table descriptor in it lose their record
  // descriptor and get a fresh default one.
  if (aMade != BankMade::now) {
    // The default record engine: full-width records.
    const auto fullWidth = [](TnxBaseTableDescriptor& aTable) {
      aTable.RemoveRecordDescriptor();
      aTable.AddRecordDescriptor();
    };
    fullWidth(*dict);
    for (std::int32_t i = 0; i < dict->TablesDescriptor()->TableCount(); ++i)
      fullWidth(*dict->TablesDescriptor()->Tables(i));
  }
  // Only the oldest layout also lacks the date_time index of qzrecord.
  if (aMade == BankMade::beforeAnswerOrder)
    dict->TablesDescriptor()->GetTableDescriptorFromName(u"qzrecord")->IndicesDescriptor()->RemoveIndex(u"date_time");
  scope.database->CreateTable(false, kTessBankTable, u"", dict.get());
  TnxTable* bank = scope.Table(kTessBankTable);
  // All questions go in one transaction, committed before the answer records start.
  scope.database->StartTransaction();
  for (const Question& q : aQuestions) {
    bank->Append();
    bank->FieldByName(u"ID")->SetAsInteger(q.id);
    bank->FieldByName(u"EXAM_NAME")->SetAsString(q.exam);
    bank->FieldByName(u"NUMBER")->SetAsInteger(q.number);
    bank->FieldByName(u"CATEGORY")->SetAsString(q.category);
    bank->FieldByName(u"category_main")->SetAsString(q.major);
    bank->FieldByName(u"category_number")->SetAsInteger(q.categoryNumber);
    bank->FieldByName(u"KEYWORD")->SetAsString(q.keyword);
    bank->FieldByName(u"CORRECT")->SetAsString(q.correct);
    if (!q.hantei.isNullOrEmpty()) bank->FieldByName(u"HANTEI")->SetAsString(q.hantei.toString());
    bank->Post();
  }
  scope.database->Commit();
  TnxTable* record = scope.Table(kTessRecordTable);
  scope.database->StartTransaction();
  for (const Answer& a : aAnswers) {
    const Question* q = nullptr;
    // A linear search with no break: when ids repeat, the last question with that id is the one
    // used.
    for (const Question& candidate : aQuestions)
      if (candidate.id == a.id) q = &candidate;
    // The question rows are already committed when this throws.
    if (!q) throw std::invalid_argument("an answer names question " + std::to_string(a.id) + ", which is not there");
    record->Append();
    record->FieldByName(u"exam_name")->SetAsString(q->exam);
    record->FieldByName(u"number")->SetAsInteger(q->number);
    record->FieldByName(u"category")->SetAsString(q->category);
    record->FieldByName(u"category_number")->SetAsInteger(q->categoryNumber);
    record->FieldByName(u"category_main")->SetAsString(q->major);
    record->FieldByName(u"keyword")->SetAsString(q->keyword);
    record->FieldByName(u"ans")->SetAsString(q->correct);
    record->FieldByName(u"hantei")->SetAsString(a.hantei);
    record->FieldByName(u"date_time")->SetAsDateTime(a.dateTime);
    record->FieldByName(u"id")->SetAsInteger(a.id);
    // mis is 1 only when the answer's mark equals kTessWrongMark, otherwise 0.
    record->FieldByName(u"mis")->SetAsInteger(a.hantei == kTessWrongMark ? 1 : 0);
    // study_date keeps the whole-day part of dateTime: 45000.75 becomes 45000.
    record->FieldByName(u"study_date")->SetAsDateTime(std::trunc(a.dateTime));
    record->FieldByName(u"ans_time")->SetAsDateTime(a.ansTime);
    record->Post();
  }
  scope.database->Commit();
  TnxTable* log = scope.Table(kTessRunLogTable);
  // Run-log rows are posted one by one with no explicit transaction.
  for (const RunRow& r : aRuns) {
    log->Append();
    log->FieldByName(u"start_date_time")->SetAsDateTime(r.start);
    // A run with no end leaves end_date_time, study_time, study_date and study_sec unset.
    if (r.end) {
      log->FieldByName(u"end_date_time")->SetAsDateTime(*r.end);
      log->FieldByName(u"study_time")->SetAsDateTime(*r.end - r.start);
      log->FieldByName(u"study_date")->SetAsDateTime(std::trunc(*r.end));
      // study_sec is the run length in days times 86400, rounded: a run of 0.5 days gives 43200.
      log->FieldByName(u"study_sec")->SetAsInteger(static_cast<std::int32_t>(std::round((*r.end - r.start) * 86400)));
    }
    log->Post();
  }
}

void setQuestionMemo(const std::string& aFolder, std::int32_t aId, const char16_t* aField, const UnicodeString& aText) {
  EngineScope scope(aFolder);
  TnxTable* bank = scope.Table(kTessBankTable);
  // Scans from the first row and edits only the first row whose ID matches, returning as soon as
  // it is posted.
  for (bank->First(); !bank->Eof(); bank->Next()) {
    if (bank->FieldByName(u"ID")->AsInteger() != aId) continue;
    bank->Edit();
    bank->FieldByName(aField)->SetAsString(aText);
    bank->Post();
    return;
  }
  // Reached only when no row has ID aId.
  throw std::invalid_argument("no question " + std::to_string(aId));
}

std::vector<std::vector<Variant>> readRunLog(const std::string& aFolder) {
  return readTable(aFolder, kTessRunLogTable,
                   {u"start_date_time", u"end_date_time", u"study_time", u"study_date", u"study_sec"});
}

// Opens a scope of its own on aFolder, reads through the overload below, and closes everything
// before returning.
std::vector<std::vector<Variant>> readTable(const std::string& aFolder, const char16_t* aTable,
                                            const std::vector<const char16_t*>& aFields) {
  EngineScope scope(aFolder);
  return readTable(*scope.database, aTable, aFields);
}

std::vector<std::vector<Variant>> readTable(TnxDatabase& aDatabase, const char16_t* aTable,
                                            const std::vector<const char16_t*>& aFields) {
  TnxOwned<TnxTable> table(create<TnxTable>(nullptr));
  table->SetDatabase(&aDatabase);
  table->SetTableName(aTable);
  table->Open();
  std::vector<std::vector<Variant>> rows;
  for (table->First(); !table->Eof(); table->Next()) {
    std::vector<Variant> row;
    // Each row holds the values of aFields in the order given.
    for (const char16_t* name : aFields) row.push_back(table->FieldByName(name)->Value());
    rows.push_back(row);
  }
  table->Close();
  return rows;
}

TnxResult StandInSqlEngine::StatementAlloc(TnxAbstractDatabase* aDatabase, TnxAbstractStatement*& aStatement,
                                           TnxWord32 aTimeout) {
  // Each statement keeps a pointer to this engine, through which it appends to sent and calls
  // Answer.
  aStatement = create<StandInStatement>(this, static_cast<TnxServerDatabase*>(aDatabase), aTimeout);
  return 0;
}

// Texts are tested in a fixed order and the first match decides: the two prefixes first, ignoring
// case, then the substrings studymin, as pass, group by exam_name, group by category_number and
// group by id, case-sensitive. A text naming both studymin and group by id gets the studymin
// columns. Any other text yields nullopt, so its statement returns no cursor.
std::optional<ResultTable> StandInSqlEngine::Answer(const nxString& aText) const {
  ResultTable table;
  // Copies the rows stored under aKey in rateRows, or gives no rows when the key is absent; the
  // keys used below are studymin, date, exam, mcat and quest.
  auto rowsOf = [this](const char* aKey) {
    const auto found = rateRows.find(aKey);
    return found == rateRows.end() ? std::vector<std::vector<Variant>>{} : found->second;
  };
  if (startsWithNoCase(aText, u"select * from qbnk")) {
    table.columns = {int32(u"ID"),       wide(u"EXAM_NAME", 40), int32(u"NUMBER"),         wide(u"CATEGORY"),
                     wide(u"category_main", 40), int32(u"category_number"), wide(u"KEYWORD", 100), wide(u"CORRECT", 2),
                     wide(u"HANTEI", 2)};
    // Every model question in order, with hantei passed through so a null stays null in the
    // result.
    for (const Question& q : questions)
      table.rows.push_back({Variant(q.id), Variant(q.exam), Variant(q.number), Variant(q.category), Variant(q.major),
                            Variant(q.categoryNumber), Variant(q.keyword), Variant(q.correct), q.hantei});
    return table;
  }
  if (startsWithNoCase(aText, u"SELECT count(*)")) {
    // "category='C'" narrows to one category; a judgement test counts
    // answered (both marks named) or correct (only the circle) questions.
    std::optional<nxString> category;
    const std::size_t at = aText.find(u"category='");
    if (at != nxString::npos) {
      // 10 is the length of category=' so from is the name's first character; for category='B2'
      // the name is B2. Without a closing quote the name runs to the end of the text.
      const std::size_t from = at + 10;
      category = aText.substr(from, aText.find(u'\'', from) - from);
    }
    const bool answered = contains(aText, u"hantei='×'");
    // A text naming both marks counts as answered and never as correct; a text naming neither
    // counts every question of the category, or of the whole model without one.
    const bool correct = !answered && contains(aText, u"hantei='○'");
    std::int32_t count = 0;
    for (const Question& q : questions) {
      if (category && q.category != *category) continue;
      // A null hantei becomes an empty string, which matches neither mark.
      const UnicodeString mark = q.hantei.isNullOrEmpty() ? UnicodeString() : q.hantei.toString();
      if (answered && mark != kTessCorrectMark && mark != kTessWrongMark) continue;
      if (correct && mark != kTessCorrectMark) continue;
      ++count;
    }
    // The count comes back as one row in one int32 column named EXPR.
    table.columns = {int32(u"EXPR")};
    table.rows = {{Variant(count)}};
    return table;
  }
  if (contains(aText, u"studymin")) {
    table.columns = {{u"study_date", nxtDate, 0}, real(u"studymin")};
    table.rows = rowsOf("studymin");
  } else if (contains(aText, u"as pass")) {
    table.columns = {{u"study_date", nxtDate, 0}, int32(u"ansc"), int32(u"correctc"), int32(u"misc"), real(u"crate"),
                     int32(u"pass")};
    table.rows = rowsOf("date");
  } else if (contains(aText, u"group by exam_name")) {
    table.columns = {wide(u"exam_name", 40), int32(u"ansa"), int32(u"coa"), int32(u"misa"), real(u"corate")};
    table.rows = rowsOf("exam");
  } else if (contains(aText, u"group by category_number")) {
    table.columns = {int32(u"category_number"), wide(u"category_main", 40), wide(u"category"), int32(u"ansa"),
                     int32(u"coa"),             int32(u"misa"),             real(u"corate")};
    table.rows = rowsOf("mcat");
  } else if (contains(aText, u"group by id")) {
    table.columns = {int32(u"id"),   wide(u"exam_name", 40), int32(u"number"), wide(u"category"), wide(u"keyword", 100),
                     int32(u"ansa"), int32(u"coa"),          int32(u"misa"),   real(u"corate")};
    table.rows = rowsOf("quest");
  } else {
    return std::nullopt;
  }
  return table;
}

void copySampleBank(const std::string& aFolder) {
  // Made through SQL, the bank costs far more than its bytes written again.
  // They go through the file system in use (a test may run on one in
  // memory).
  struct BankFile {
    std::string name;
    std::vector<std::uint8_t> bytes;
  };
  // Kept for the life of the process: empty until the first successful call fills it, after which
  // every call takes the copying branch.
  static std::vector<BankFile> sample;
  FileSystem& fs = currentFileSystem();
  if (sample.empty()) {
    std::vector<std::string> before, after;
    // Files already in the folder before the tool runs are left out of the cache.
    if (fs.listDirectory(aFolder, before) != 0) throw std::runtime_error("cannot list " + aFolder);
    const TessSampleBankOutcome made = tessMakeSampleBank(aFolder);
    if (made.exitCode != 0) throw std::runtime_error(made.message);
    if (fs.listDirectory(aFolder, after) != 0) throw std::runtime_error("cannot list " + aFolder);
    // Each file that appears after the tool ran is read whole into memory under its bare name.
    for (const std::string& name : after) {
      if (std::find(before.begin(), before.end(), name) != before.end()) continue;
      const std::string path = aFolder + "/" + name;
      FileId file = -1;
      std::int64_t size = 0;
      if (fs.open(path, FileOpenOptions{FileAccess::read, FileShare::readWrite}, file) != 0)
        throw std::runtime_error("cannot open " + path);
      BankFile copy{name, {}};
      std::size_t done = 0;
      // The resize runs only when size succeeds with a non-negative value; the read counts only if
      // readAt returns 0 and fills every byte.
      const bool read = fs.size(file, size) == 0 && size >= 0 &&
                        (copy.bytes.resize(static_cast<std::size_t>(size)),
                         fs.readAt(file, copy.bytes.data(), copy.bytes.size(), 0, done) == 0) &&
                        done == copy.bytes.size();
      // The file is closed before a read failure throws.
      fs.close(file);
      if (!read) throw std::runtime_error("cannot read " + path);
      sample.push_back(std::move(copy));
    }
    // The first call leaves the tool's own files in aFolder and returns without writing anything.
    if (sample.empty()) throw std::runtime_error("the sample bank tool made no file in " + aFolder);
    return;
  }
  for (const BankFile& copy : sample) {
    const std::string path = aFolder + "/" + copy.name;
    FileId file = -1;
    // Later calls open each cached name in aFolder for read and write with no sharing, and write
    // it from offset 0.
    if (fs.open(path, FileOpenOptions{FileAccess::readWrite, FileShare::none, true}, file) != 0)
      throw std::runtime_error("cannot create " + path);
    std::size_t done = 0;
    // A write counts only when it returns 0 and writes every byte.
    const bool written = fs.writeAt(file, copy.bytes.data(), copy.bytes.size(), 0, done) == 0 && done == copy.bytes.size();
    fs.close(file);
    if (!written) throw std::runtime_error("cannot write " + path);
  }
}

// Installs fixedNow as the runtime's now source; fixedNow reads gNow on each call, so a later
// setClock changes the time it returns.
void setClock(DateTime aNow) {
  gNow = aNow;
  setNowSource(&fixedNow);
}
// Returns the time last given to setClock, 0 before any call.
DateTime fixedClock() { return gNow; }

}  // namespace tesstest
