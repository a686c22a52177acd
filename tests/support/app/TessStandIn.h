// Support of the drill program's window tests and benchmarks:
// - a question bank built in a fresh folder through the engine (schema of
//   the program's bank; questions, answer records and run-log rows appended
//   through table components, in one transaction per table), and its tables
//   read back through an engine of their own;
// - a stand-in SQL engine, for tests that need answers the real engine
//   would not give (an injected failure): it records every statement text
//   as it is executed and answers the program's SELECT texts from the kit's
//   model: "select * from qbnk..."
//   with the model's questions, the statistics counts from the model's
//   categories and judgements, the rate and study-time texts with the rows a
//   test gives (none by default), in the columns the texts name;
// - a fixed clock through the runtime's now source.
// Single-threaded: the window's thread drives it.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nxsrServerEngine.h"
#include "plDateTime.h"
#include "plVariant.h"

class TnxDatabase;

namespace tesstest {

using platform::DateTime;
using platform::UnicodeString;
using platform::Variant;

struct Question {
  std::int32_t id;
  UnicodeString exam;
  std::int32_t number;
  UnicodeString category;
  std::int32_t categoryNumber;
  UnicodeString major;
  UnicodeString keyword;
  UnicodeString correct;
  Variant hantei;  // null: never answered
};

struct Answer {
  std::int32_t id;
  UnicodeString hantei;
  DateTime dateTime;
  DateTime ansTime;  // time of day
};

struct RunRow {
  DateTime start;
  std::optional<DateTime> end;  // none: a run that never exited
};

struct Column {
  UnicodeString name;
  TnxFieldType type;
  std::int32_t units;
};

struct ResultTable {
  std::vector<Column> columns;
  std::vector<std::vector<Variant>> rows;
};

// The 46 sample questions, never answered.
std::vector<Question> sampleQuestions();

// The layouts of banks the program meets: as make_sample_bank makes it now;
// made before the small record layout (every record at its fields' full
// width); made before that and before the answer-order index too (the
// answer records' default order is their first index's).
enum class BankMade { now, beforeSmallRecords, beforeAnswerOrder };

// Builds <aFolder>/qbnk.nx1 with the bank's schema and these rows; an
// answer naming no question raises.
void buildBank(const std::string& aFolder, const std::vector<Question>& aQuestions,
               const std::vector<Answer>& aAnswers = {}, const std::vector<RunRow>& aRuns = {},
               BankMade aMade = BankMade::now);
// Sets the memo aField of question aId, through an engine of its own.
void setQuestionMemo(const std::string& aFolder, std::int32_t aId, const char16_t* aField, const UnicodeString& aText);

// The sample bank as its tool makes it (through SQL INSERT) in aFolder: the
// tool runs at the first call of the process, and later calls write the
// files it made, byte for byte. A failure raises with its message.
void copySampleBank(const std::string& aFolder);

// The run-log rows of the bank in aFolder: start_date_time, end_date_time,
// study_time, study_date, study_sec.
std::vector<std::vector<Variant>> readRunLog(const std::string& aFolder);

// The rows of table aTable (a root or "qbnk:child" name) of the bank in
// aFolder, reopened through an engine of its own: the named fields, in
// the table's order.
std::vector<std::vector<Variant>> readTable(const std::string& aFolder, const char16_t* aTable,
                                            const std::vector<const char16_t*>& aFields);
// The same through aDatabase, open on the bank's folder: a test that reads
// several tables at once opens one engine for all of them.
std::vector<std::vector<Variant>> readTable(TnxDatabase& aDatabase, const char16_t* aTable,
                                            const std::vector<const char16_t*>& aFields);

class StandInSqlEngine : public TnxBaseSqlEngine {
  PL_CLASS_INFO_DECL()
 public:
  using TnxBaseSqlEngine::TnxBaseSqlEngine;
  void PrepareShutdown() override {}
  TnxResult StatementAlloc(TnxAbstractDatabase* aDatabase, TnxAbstractStatement*& aStatement,
                           TnxWord32 aTimeout) override;

  // The answer to aText: null for a statement without a result.
  std::optional<ResultTable> Answer(const nxString& aText) const;

  // Texts in the order they were executed.
  std::vector<nxString> sent;
  std::vector<Question> questions;
  // Rows of the rate and study-time texts, by the column that names them
  // ("corate" per question, per category or per exam, "crate", "studymin").
  std::map<std::string, std::vector<std::vector<Variant>>> rateRows;
};

// The runtime's clock, fixed by the tests.
void setClock(DateTime aNow);
DateTime fixedClock();

}  // namespace tesstest
