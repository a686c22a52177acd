// The dataset's engine filters, FindFirst/FindNext, Locate and Lookup, and
// the table-level operations, over the question bank table of a real
// server, through a test dataset whose engine cursor is wrapped in a
// recording cursor.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "nxClientTestKit.h"
#include "nxSQLLibrary.h"
#include "nxFakeSqlEngine.h"
#include "nxTestDataset.h"
#include "nxTestWatchdog.h"
#include "nxdbConversion.h"
#include "nxsdFilterEngineSQL.h"
#include "nxsdQuestionBank.h"
#include "plDateTime.h"

namespace nxdbdatasetfiltertest {

using namespace platform;

// The fixture table holds IDs 1 to 12, and several tests expect an unfiltered walk to return
// exactly this many records.
constexpr int kRecords = 12;
// question() picks an entry by aID % 3, so IDs 3, 6, 9 and 12 get the first entry, 1, 4, 7 and 10
// the second, and 2, 5, 8 and 11 the third.
const char16_t* const kCategories[] = {u"\u6587\u6cd5", u"\u8a9e\u5f59", u"\u8aad\u89e3"};  // grammar, vocabulary, reading
// question() picks an entry by aID % 4: IDs 4, 8 and 12 get "Alpha", 1, 5 and 9 get "alpha", 2, 6
// and 10 get "Beta", and 3, 7 and 11 get "Gamma". The two spellings that differ only in case let
// the case-sensitivity tests tell matches apart.
const char16_t* const kKeywords[] = {u"Alpha", u"alpha", u"Beta", u"Gamma"};

// The model of record aID of the fixture table.
struct Question {
  std::int32_t id;
  nxString category;
  nxString keyword;
  nxString hantei;
  DateTime studyDate;
};
// Every field comes from aID alone, so tests can compute their expected IDs without reading the
// table. For example, ID 7 has category index 1, keyword "Gamma", hantei "x" (it is odd) and a
// study date three days after 2026-03-01.
Question question(std::int32_t aID) {
  return {aID, kCategories[aID % 3], kKeywords[aID % 4], aID % 2 == 0 ? u"o" : u"x",
          encodeDate(2026, 3, 1) + aID % 4};
}

// Converts to std::string so that expectations compare and print UTF-8 text.
std::string u8(const nxString& a) { return toUtf8(a); }

// The SQL engine's filter statement stand-in: "<column> = '<text>'".
class EqualsSqlStatement : public TnxBaseSqlFilterStatement {
  PL_CLASS_INFO_DECL()
 public:
  EqualsSqlStatement(const TnxIntfPtr<InxFieldsSource>& aSource, const nxString& aText)
      : TnxBaseSqlFilterStatement(aSource, aText) {
    // eq is the position of the space before "="; the column name is everything before it.
    const std::size_t eq = aText.find(u" = '");
    const nxString column = aText.substr(0, eq);
    // The literal starts 4 characters after eq and drops the final quote. For "HANTEI = 'o'", eq
    // is 6, so the literal starts at 10 and has length 12 - 6 - 5 = 1, giving "o".
    esValue = aText.substr(eq + 4, aText.size() - eq - 5);
    TnxFieldType type{};
    std::int32_t size = 0, dec = 0;
    TnxLocaleDescriptor* locale = nullptr;
    // Only the column number is kept; the type, size, decimals and locale outputs are thrown away.
    esColumn = ResolveFilterColumn(column, type, size, dec, locale);
    // Counts constructions, so a test can check that each new condition text builds a new
    // statement.
    ++created;
  }
  static inline int created = 0;

 protected:
  // Accepts a record only when the column's value, as text, equals the literal exactly, including
  // case.
  bool EvaluateFilter() override { return GetFilterColumnValue(esColumn).toString() == esValue; }

 private:
  std::int32_t esColumn;
  nxString esValue;
};
// Registers the class with the SQL filter statement function table, so that
// SqlFilterStatementClass can point at it.
PL_CLASS_INFO_IMPL_TABLE(EqualsSqlStatement, TnxBaseSqlFilterStatement, "EqualsSqlStatement", nullptr,
                         bindClassTable(nxSqlFilterStatementFuncs<EqualsSqlStatement>))

class DatasetFilter : public ::testing::Test {
 protected:
  // Conversion is initialized in the constructor and finalized in the destructor, so the pair
  // brackets SetUp, the test and TearDown.
  DatasetFilter() { nxdbConversionInitialize(); }
  ~DatasetFilter() override {
    // Clears the global statement class, so that a class installed by one test does not reach the
    // next one.
    SqlFilterStatementClass = nullptr;
    setAnsiCodePage(savedCodePage_);
    nxdbConversionFinalize();
  }
  // The engine is switched off while the fake SQL engine is attached and then switched back on.
  // Tests later read sql.engine->calls to see what statements reached it.
  void SetUp() override {
    setAnsiCodePage(932);
    sql.engine = create<FakeSqlEngine>(nullptr);
    kit.engine->SetActive(false);
    kit.engine->SetSqlEngine(sql.engine);
    kit.engine->SetActive(true);
    // Both tables share one layout: "qbnk" is filled, and "qcopy" starts empty as the target for
    // CopyRecords.
    BuildBank(u"qbnk");
    BuildBank(u"qcopy");
    Fill(u"qbnk", kRecords);
    db = kit.Database();
    db->Open();
  }
  void TearDown() override {
    // Frees in reverse order of creation. Datasets that a test frees itself must be erased from
    // datasets_ first, or they would be freed twice.
    for (auto it = datasets_.rbegin(); it != datasets_.rend(); ++it) TObject::free(*it);
  }

  // Table aName in the layout of the question bank.
  void BuildBank(const nxString& aName) {
    nxsdtest::QuestionBankOptions options;
    // Builds the flat, non-nested layout. The auto-increment descriptor is what lets
    // SetAutoIncValue and GetAutoIncValue work later.
    options.nested = false;
    nxsdtest::DictPtr bank = nxsdtest::questionBank(options);
    TnxOwned<TnxServerDataDict> dict(create<TnxServerDataDict>());
    dict->Assign(bank.get());
    dict->AddAutoIncDescriptor();
    // A fatal assertion inside this helper returns only from the helper, so SetUp goes on to the
    // next step.
    ASSERT_EQ(kit.BuildTable(aName, dict.get()), 0u);
  }
  // aCount records as question() describes (QUEST_STATE: "state <ID>").
  void Fill(const nxString& aName, int aCount) {
    // Fills the table through its own database, so the fixture's db has not yet been opened or
    // touched when the tests start.
    TnxDatabase* filler = kit.Database(u"filler");
    filler->Open();
    TnxTestDataset* ds = Dataset(aName, true, filler);
    ds->Open();
    for (std::int32_t id = 1; id <= aCount; ++id) {
      const Question q = question(id);
      ds->Append();
      ds->FieldByName(u"ID")->SetAsInteger(id);
      ds->FieldByName(u"CATEGORY")->SetAsString(q.category);
      ds->FieldByName(u"KEYWORD")->SetAsString(q.keyword);
      ds->FieldByName(u"HANTEI")->SetAsString(q.hantei);
      ds->FieldByName(u"study_date")->SetAsDateTime(q.studyDate);
      // QUEST_STATE is the BLOB field that the CopyRecords test checks, with text that is distinct
      // for each ID.
      ds->FieldByName(u"QUEST_STATE")->SetAsString(u"state " + toU16(std::to_string(id)));
      ds->Post();
    }
    ds->Close();
    // Dataset() pushed ds; it is freed here, so it is popped to keep TearDown from freeing it
    // again.
    datasets_.pop_back();
    TObject::free(ds);
    kit.Free(filler);
  }

  // Widens each byte to one char16_t, which is only correct for ASCII input such as the output of
  // std::to_string.
  static nxString toU16(const std::string& a) { return nxString(a.begin(), a.end()); }

  // A recording dataset on aTable by its index "ID".
  TnxTestDataset* Dataset(const nxString& aTable = u"qbnk", bool aReduction = true, TnxDatabase* aDb = nullptr) {
    auto* ds = create<TnxTestDataset>(nullptr);
    datasets_.push_back(ds);
    // Names are numbered in order of creation, so the first dataset of a test is "Questions1". The
    // expected error messages depend on this numbering.
    ds->SetName(u"Questions" + toU16(std::to_string(datasets_.size())));
    ds->SetDatabase(aDb ? aDb : db);
    ds->SetTableName(aTable);
    ds->SetIndexName(u"ID");
    ds->SetRecordCalls(true);
    // Client message reduction is on unless aReduction is false. Several tests run both ways,
    // because the counts of cursor calls differ between the two modes.
    if (!aReduction) ds->AddDataSetOption(dsoDisableClientMessageReduction);
    return ds;
  }

  static std::int32_t ID(TnxDataset* aDs) { return aDs->FieldByName(u"ID")->AsInteger(); }

  // The IDs from First to EOF.
  static std::vector<std::int32_t> Walk(TnxDataset* aDs) {
    std::vector<std::int32_t> ids;
    aDs->First();
    // Stops at EOF; the dataset is then left on its last visible record.
    while (!aDs->Eof()) {
      ids.push_back(ID(aDs));
      aDs->Next();
    }
    return ids;
  }

  // The IDs of the fixture's model that aKeep accepts, in ID order.
  template <class Keep>
  static std::vector<std::int32_t> Expected(Keep&& aKeep, int aCount = kRecords) {
    std::vector<std::int32_t> ids;
    for (std::int32_t id = 1; id <= aCount; ++id)
      if (aKeep(question(id))) ids.push_back(id);
    return ids;
  }

  nxtest::ClientTestKit kit;
  struct {
    FakeSqlEngine* engine = nullptr;
  } sql;
  TnxDatabase* db = nullptr;
  std::vector<TnxTestDataset*> datasets_;

 private:
  std::uint16_t savedCodePage_ = ansiCodePage();
};

// ---------------------------------------------------------------------------
// Filters

TEST_F(DatasetFilter, FilterTextOverAJapaneseFieldAndADateSelectsTheMatchingRecords) {
  // Category index 1 covers IDs 1, 4, 7 and 10, and a date of March 3 or later needs aID % 4 >= 2.
  // Together they select IDs 7 and 10.
  const nxString date = dateToStr(encodeDate(2026, 3, 3));
  const nxString text = nxString(u"CATEGORY = '") + kCategories[1] + u"' AND study_date >= '" + date + u"'";
  const std::vector<std::int32_t> expected =
      Expected([](const Question& q) { return q.category == kCategories[1] && q.studyDate >= encodeDate(2026, 3, 3); });
  ASSERT_FALSE(expected.empty());
  // Each pass creates a new dataset, so its recorder counts cover only that pass.
  for (const bool reduction : {true, false}) {
    SCOPED_TRACE(reduction ? "with reduction" : "without reduction");
    TnxTestDataset* ds = Dataset(u"qbnk", reduction);
    ds->SetFilter(text);
    ds->SetFiltered(true);
    ds->Open();
    EXPECT_EQ(Walk(ds), expected);
    // Backward through the same filter.
    std::vector<std::int32_t> back;
    ds->Last();
    while (!ds->Bof()) {
      // Inserting at the front turns the backward visit into ascending ID order, so it compares
      // directly with expected.
      back.insert(back.begin(), ID(ds));
      ds->Prior();
    }
    EXPECT_EQ(back, expected);
    // Registered once; activated at registration only under reduction.
    EXPECT_EQ(ds->Recorder()->CountOf("FilterAddCustom"), 1);
    EXPECT_EQ(ds->Recorder()->CountOf("FilterActivate"), reduction ? 0 : 1);
    ds->Close();
  }
}

TEST_F(DatasetFilter, ChangingTheFilterTextOfAnOpenDatasetReplacesTheEngineFilter) {
  // The counts are the cursor calls made by one change of the filter text. Without reduction the
  // old filter is removed and a new one added, so two adds are counted in all, including the one
  // made at Open.
  struct Case {
    bool reduction;
    int replaced, removed, added;
  };
  for (const Case c : {Case{true, 1, 0, 1}, Case{false, 0, 1, 2}}) {
    SCOPED_TRACE(c.reduction ? "with reduction" : "without reduction");
    TnxTestDataset* ds = Dataset(u"qbnk", c.reduction);
    ds->SetFilter(u"HANTEI = 'o'");
    ds->SetFiltered(true);
    ds->Open();
    EXPECT_EQ(Walk(ds), Expected([](const Question& q) { return q.hantei == u"o"; }));
    // Odd IDs above 6 remain: 7, 9 and 11.
    ds->SetFilter(u"HANTEI = 'x' AND ID > 6");
    EXPECT_EQ(Walk(ds), Expected([](const Question& q) { return q.hantei == u"x" && q.id > 6; }));
    EXPECT_EQ(ds->Recorder()->CountOf("FilterReplaceCustom"), c.replaced);
    EXPECT_EQ(ds->Recorder()->CountOf("FilterRemove"), c.removed);
    EXPECT_EQ(ds->Recorder()->CountOf("FilterAddCustom"), c.added);
    // An empty text drops the filter.
    ds->SetFilter(u"");
    EXPECT_EQ(Walk(ds).size(), static_cast<std::size_t>(kRecords));
    // A text the framework cannot compile raises and leaves the last state.
    EXPECT_THROW(ds->SetFilter(u"NO_SUCH_FIELD = 1"), EDatabaseError);
    ds->Close();
  }
}

// The text is set but Filtered stays false at Open, so the activation only happens at SetFiltered.
TEST_F(DatasetFilter, FilteredSetToItsCurrentValueStillRepositions) {
  TnxTestDataset* ds = Dataset();
  ds->SetFilter(u"HANTEI = 'o'");
  ds->Open();
  ds->Recorder()->ClearLog();
  ds->SetFiltered(true);
  // ID 2 is the first even ID, which is the first record with hantei "o".
  EXPECT_EQ(ID(ds), 2);
  // Under reduction the activation announces the First that follows.
  const std::vector<std::string> log = ds->Recorder()->Log();
  const auto hinted = std::find(log.begin(), log.end(), "+acoFilterActionFollowedByFirst");
  ASSERT_NE(hinted, log.end());
  // Both searches start at the "+" marker, so they only prove that these entries come after it.
  EXPECT_NE(std::find(hinted, log.end(), "FilterActivate"), log.end());
  EXPECT_NE(std::find(hinted, log.end(), "-acoFilterActionFollowedByFirst"), log.end());
  ds->Next();
  ds->Next();
  // Filtered steps go through even IDs only: 2, 4, 6.
  ASSERT_EQ(ID(ds), 6);
  // FilterResyncDoesFirst: back to the first record, though nothing changed.
  const int activations = ds->Recorder()->CountOf("FilterActivate");
  ds->SetFiltered(true);
  EXPECT_EQ(ID(ds), 2);
  // No new activation is sent; only the repositioning happens.
  EXPECT_EQ(ds->Recorder()->CountOf("FilterActivate"), activations);
  // Resync only: the record stays.
  ds->Next();
  ds->SetFilterResyncDoesFirst(false);
  const std::size_t from = ds->Recorder()->Calls().size();
  ds->SetFiltered(true);
  // The record stays on 4, yet the dataset still talks to the cursor to resync.
  EXPECT_EQ(ID(ds), 4);
  EXPECT_GT(ds->Recorder()->Calls().size(), from);
  // Turning the filter off shows every record again at the same record.
  ds->SetFiltered(false);
  EXPECT_EQ(ID(ds), 4);
  ds->Next();
  // Unfiltered again, Next moves from 4 to the odd ID 5.
  EXPECT_EQ(ID(ds), 5);
}

TEST_F(DatasetFilter, FindNextWithAFilterTextOnAnUnfilteredDatasetUsesItForTheSearchOnly) {
  TnxTestDataset* ds = Dataset();
  // Matches IDs 4, 6, 8, 10 and 12, which the step table below walks through.
  ds->SetFilter(u"HANTEI = 'o' AND ID > 3");
  ds->Open();
  struct Step {
    const char* what;
    bool (TDataSet::*find)();
    bool found;
    std::int32_t id;
  };
  // The failed FindNext leaves the record on 12, and FindPrior then moves back to the previous
  // match, 10.
  const Step steps[] = {
      {"FindFirst", &TDataSet::FindFirst, true, 4}, {"FindNext", &TDataSet::FindNext, true, 6},
      {"FindLast", &TDataSet::FindLast, true, 12},  {"FindNext at the end", &TDataSet::FindNext, false, 12},
      {"FindPrior", &TDataSet::FindPrior, true, 10},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ((ds->*s.find)(), s.found);
    EXPECT_EQ(ds->Found(), s.found);
    EXPECT_EQ(ID(ds), s.id);
  }
  // The dataset itself stays unfiltered.
  EXPECT_FALSE(ds->Filtered());
  ds->Next();
  // Unfiltered Next from 10 moves to 11, which the filter would have skipped.
  EXPECT_EQ(ID(ds), 11);
  EXPECT_EQ(Walk(ds).size(), static_cast<std::size_t>(kRecords));
  // Each search activated the filter and deactivated it again.
  EXPECT_EQ(ds->Recorder()->CountOf("FilterActivate"), 5);
  EXPECT_EQ(ds->Recorder()->CountOf("FilterDeactivate"), 5);
}

TEST_F(DatasetFilter, OnFilterRecordSeesTheFieldValuesOfTheRecordUnderTest) {
  // Keeps the dataset state and the ID/KEYWORD pairs seen during filtering. It accepts IDs
  // divisible by 3, so 3, 6, 9 and 12 remain.
  struct Handler {
    std::vector<std::pair<std::int32_t, nxString>> seen;
    TDataSetState state = dsInactive;
    void OnFilter(TDataSet* aDataSet, bool& aAccept) {
      state = aDataSet->State();
      const std::int32_t id = aDataSet->FieldByName(u"ID")->AsInteger();
      seen.emplace_back(id, aDataSet->FieldByName(u"KEYWORD")->AsString());
      aAccept = id % 3 == 0;
    }
  } handler;
  for (const bool reduction : {true, false}) {
    SCOPED_TRACE(reduction ? "with reduction" : "without reduction");
    handler.seen.clear();
    TnxTestDataset* ds = Dataset(u"qbnk", reduction);
    ds->Open();
    // Filtered is turned on before any handler exists, so the handler takes effect at the moment
    // it is assigned.
    ds->SetFiltered(true);
    // Set on an open, filtered dataset: registered and applied at once.
    ds->SetOnFilterRecord(TFilterRecordEvent::Of<&Handler::OnFilter>(&handler));
    EXPECT_EQ(Walk(ds), Expected([](const Question& q) { return q.id % 3 == 0; }));
    ASSERT_FALSE(handler.seen.empty());
    EXPECT_EQ(handler.state, dsFilter);
    // Each value read inside the callback must belong to the record being tested, not to the
    // dataset's current record.
    for (const auto& [id, keyword] : handler.seen) EXPECT_EQ(keyword, question(id).keyword) << id;
    // The dataset is back in browse state and reads its own record.
    EXPECT_EQ(ds->State(), dsBrowse);
    EXPECT_EQ(ds->FieldByName(u"KEYWORD")->AsString(), question(ID(ds)).keyword);
    // Removing the handler removes the engine filter.
    ds->SetOnFilterRecord({});
    EXPECT_EQ(Walk(ds).size(), static_cast<std::size_t>(kRecords));
    // One FilterRemove per pass, because each pass uses a new dataset.
    EXPECT_EQ(ds->Recorder()->CountOf("FilterRemove"), 1);
    ds->Close();
  }
}

TEST_F(DatasetFilter, ServerFilterTimeOutAsksOnServerFilterTimeout) {
  struct Asker {
    int asked = 0;
    bool cancel = false;
    void OnTimeout(TObject*, bool& aCancel) {
      ++asked;
      aCancel = cancel;
    }
  } asker;
  TnxTestDataset* ds = Dataset();
  ds->OnServerFilterTimeout = TnxServerFilterTimeoutEvent::Of<&Asker::OnTimeout>(&asker);
  ds->SetFilter(u"HANTEI = 'o'");
  ds->Open();
  // The time-out reaches the cursor when it changes.
  ds->SetFilterTimeout(500);
  EXPECT_EQ(ds->Recorder()->CountOf("FilterSetTimeout"), 0);
  ds->SetFilterTimeout(40);
  EXPECT_EQ(ds->Recorder()->CountOf("FilterSetTimeout"), 1);
  // Not cancelled: the search goes on and finds its record.
  ds->Recorder()->Inject("RecordGetNext", nxErrFilterTimeout, 2);
  EXPECT_TRUE(ds->FindFirst());
  EXPECT_EQ(asker.asked, 2);
  EXPECT_EQ(ID(ds), 2);
  // Cancelled: nothing found, the record stays.
  asker.cancel = true;
  // One more injected time-out raises asked to 3. Because this one is cancelled, FindNext fails
  // and the record stays on 2.
  ds->Recorder()->Inject("RecordGetNext", nxErrFilterTimeout, 1);
  EXPECT_FALSE(ds->FindNext());
  EXPECT_EQ(asker.asked, 3);
  EXPECT_EQ(ID(ds), 2);
  // While reading a filtered dataset, a cancelled time-out raises 15444.
  ds->SetFiltered(true);
  ds->Recorder()->Inject("RecordGetNext", nxErrFilterTimeout, 1);
  // A filtered read has no Found flag to report a cancel, so the error is raised to the caller
  // instead.
  EXPECT_EQ(nxtest::clientErrorCode([&] { ds->First(); }), nxErrFilterTimeout);
}

TEST_F(DatasetFilter, SqlWhereFilterRegistersInactiveAndActivatesWithFiltered) {
  TnxTestDataset* ds = Dataset();
  ds->SetFilterType(ftSqlWhere);
  ds->SetFilter(u"HANTEI = 'o'");
  // Without the SQL engine's statement class nothing can evaluate it.
  ASSERT_EQ(SqlFilterStatementClass, nullptr);
  EXPECT_EQ(nxtest::clientErrorMessage([&] { ds->Open(); }),
            u"DazavAV: Questions1: FilterType not supported [$3001/12289]");
  EXPECT_FALSE(ds->Active());

  // Installs the test's statement class and resets its counter, so that created counts only this
  // test's statements.
  SqlFilterStatementClass = &EqualsSqlStatement::staticClassInfo();
  EqualsSqlStatement::created = 0;
  ds->Open();
  // Registered, inactive: every record shows.
  EXPECT_EQ(ds->Recorder()->CountOf("FilterAddCustom"), 1);
  EXPECT_EQ(Walk(ds).size(), static_cast<std::size_t>(kRecords));
  // The log is cleared so that the counts below cover only the activation and what comes after it.
  ds->Recorder()->ClearLog();
  ds->SetFiltered(true);
  EXPECT_EQ(Walk(ds), Expected([](const Question& q) { return q.hantei == u"o"; }));
  // Activated, not sent again.
  EXPECT_EQ(ds->Recorder()->CountOf("FilterActivate"), 1);
  EXPECT_EQ(ds->Recorder()->CountOf("FilterAddCustom"), 0);
  EXPECT_EQ(ds->Recorder()->CountOf("FilterReplaceCustom"), 0);
  // A new condition replaces the filter.
  ds->SetFilter(u"CATEGORY = '" + nxString(kCategories[2]) + u"'");
  EXPECT_EQ(ds->Recorder()->CountOf("FilterReplaceCustom"), 1);
  EXPECT_EQ(Walk(ds), Expected([](const Question& q) { return q.category == kCategories[2]; }));
  // At least two statements: one for the first condition and one for the replacing condition.
  EXPECT_GE(EqualsSqlStatement::created, 2);
  // Back to the framework's syntax on the same filter id.
  ds->SetFilterType(ftSimple);
  ds->SetFilter(u"ID < 3");
  EXPECT_EQ(Walk(ds), (std::vector<std::int32_t>{1, 2}));
}

TEST_F(DatasetFilter, SqlWhereFilterEvaluatedByTheSqlEngine) {
  // The SQL library's start-up installs the engine's own statement class.
  nxSQLLibraryInitialize();
  // The destructor runs the finalize even when an ASSERT leaves the test early.
  struct Finish {
    ~Finish() { nxSQLLibraryFinalize(); }
  } finish;
  ASSERT_NE(SqlFilterStatementClass, nullptr);
  TnxTestDataset* ds = Dataset();
  ds->SetFilterType(ftSqlWhere);
  ds->SetFilter(u"HANTEI = 'o' AND ID > 4");
  ds->Open();
  ds->SetFiltered(true);
  EXPECT_EQ(Walk(ds), Expected([](const Question& q) { return q.hantei == u"o" && q.id > 4; }));
  // A new condition replaces the filter on the open dataset.
  ds->SetFilter(u"ID BETWEEN 2 AND 4 AND NOT (HANTEI = 'o')");
  // Of IDs 2 to 4, only the odd ID 3 has a hantei other than "o".
  EXPECT_EQ(Walk(ds), (std::vector<std::int32_t>{3}));
  ds->Close();
}

TEST_F(DatasetFilter, FilterPropertiesOfAClosedDatasetAreOnlyStored) {
  TnxTestDataset* ds = Dataset();
  ds->SetFilter(u"NO_SUCH_FIELD = 1");  // not compiled while closed
  ds->SetFilterType(ftSqlWhere);
  ds->SetFiltered(true);
  ds->SetFilterClientBlockReadCount(20);
  EXPECT_EQ(ds->FilterClientBlockReadCount(), 20);
  EXPECT_EQ(ds->FilterType(), ftSqlWhere);
  EXPECT_TRUE(ds->Filtered());
  ds->SetFilterType(ftSimple);
  ds->SetFilter(u"KEYWORD = 'ALPHA'");
  // Case-insensitive, 'ALPHA' matches both spellings, giving IDs 1, 4, 5, 8, 9 and 12.
  ds->SetFilterOptions({foCaseInsensitive});
  ds->Open();
  EXPECT_EQ(Walk(ds), Expected([](const Question& q) { return q.keyword == u"Alpha" || q.keyword == u"alpha"; }));
  // Options of an open dataset apply at once.
  ds->SetFilterOptions({});
  // No stored keyword is all upper case, so an exact match on 'ALPHA' finds nothing.
  EXPECT_TRUE(Walk(ds).empty());
  ds->SetFilter(u"KEYWORD = 'alpha'");
  EXPECT_EQ(Walk(ds), Expected([](const Question& q) { return q.keyword == u"alpha"; }));
}

// ---------------------------------------------------------------------------
// Locate and Lookup

TEST_F(DatasetFilter, LocateMatchesEveryKeyFieldWithItsOptions) {
  // Builds a variant array indexed from 0, one element for each key field in order.
  auto values = [](std::initializer_list<Variant> aItems) {
    Variant v = Variant::createArray(0, static_cast<std::int32_t>(aItems.size()) - 1, varVariant);
    std::int32_t i = 0;
    for (const Variant& item : aItems) v.arrayPut(i++, item);
    return v;
  };
  struct Case {
    const char* what;
    const char16_t* fields;
    Variant values;
    TLocateOptions options;
    std::int32_t id;  // 0: not found
  };
  // Category index 2 covers IDs 2, 5, 8 and 11, and only 5 is odd, so it gives "x". Every "Beta"
  // ID is even, so no record has both "Beta" and "x". A partial key counts only on the last field,
  // so "Gam" placed first finds nothing.
  const Case cases[] = {
      {"one field", u"ID", Variant(7), {}, 7},
      {"several fields", u"CATEGORY;HANTEI", values({Variant(nxString(kCategories[2])), Variant(nxString(u"x"))}), {}, 5},
      {"several fields, none equal in all", u"KEYWORD;HANTEI", values({Variant(nxString(u"Beta")), Variant(nxString(u"x"))}), {}, 0},
      {"partial last field", u"HANTEI;KEYWORD", values({Variant(nxString(u"x")), Variant(nxString(u"Gam"))}), {loPartialKey}, 3},
      {"partial only on the last field", u"KEYWORD;HANTEI", values({Variant(nxString(u"Gam")), Variant(nxString(u"x"))}), {loPartialKey}, 0},
      {"case matters", u"KEYWORD", Variant(nxString(u"ALPHA")), {}, 0},
      {"case-insensitive", u"KEYWORD", Variant(nxString(u"ALPHA")), {loCaseInsensitive}, 1},
      {"case-insensitive and partial", u"KEYWORD", Variant(nxString(u"gAM")), {loCaseInsensitive, loPartialKey}, 3},
      {"Japanese text", u"CATEGORY", Variant(nxString(kCategories[0])), {}, 3},
  };
  TnxTestDataset* ds = Dataset();
  ds->Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starting from the last record shows two things: Locate searches from the first record, and
    // after a miss the record stays on ID 12.
    ds->Last();
    EXPECT_EQ(ds->Locate(c.fields, c.values, c.options), c.id != 0);
    EXPECT_EQ(ID(ds), c.id != 0 ? c.id : kRecords);
  }
}

TEST_F(DatasetFilter, LocateOnAFlippedDatasetFindsTheFirstMatchInReversedOrder) {
  TnxTestDataset* ds = Dataset();
  ds->Open();
  ASSERT_TRUE(ds->Locate(u"HANTEI", Variant(nxString(u"o")), {}));
  EXPECT_EQ(ID(ds), 2);
  ds->SetFlipOrder(true);
  ASSERT_TRUE(ds->Locate(u"HANTEI", Variant(nxString(u"o")), {}));
  // In reversed order the first even ID is 12, and Next then moves down to 11.
  EXPECT_EQ(ID(ds), 12);
  ds->Next();
  EXPECT_EQ(ID(ds), 11);
  EXPECT_FALSE(ds->Locate(u"ID", Variant(99), {}));
}

TEST_F(DatasetFilter, LookupLeavesTheCurrentRecordAndTheBuffersUnchanged) {
  TnxTestDataset* ds = Dataset();
  ds->Open();
  ds->Next();
  ds->Next();
  ASSERT_EQ(ID(ds), 3);
  auto ring = [&] {
    // Snapshots the raw bytes of every record buffer, so the test can show that Lookup writes none
    // of them.
    std::vector<std::vector<std::uint8_t>> bytes;
    for (int i = 0; i < ds->RecordCountInBuffers(); ++i)
      bytes.emplace_back(ds->Buffers(i), ds->Buffers(i) + ds->RecordBufferSize());
    return bytes;
  };
  const auto before = ring();
  const int active = ds->ActiveRecord();
  const Variant one = ds->Lookup(u"ID", Variant(9), u"KEYWORD");
  EXPECT_EQ(one.toString(), question(9).keyword);
  // Category index 1 with "o" matches only ID 4 among 1, 4, 7 and 10, because the others are odd.
  const Variant both = ds->Lookup(u"CATEGORY;HANTEI", [] {
    Variant v = Variant::createArray(0, 1, varVariant);
    v.arrayPut(0, Variant(nxString(kCategories[1])));
    v.arrayPut(1, Variant(nxString(u"o")));
    return v;
  }(), u"ID;KEYWORD");
  ASSERT_TRUE(both.isArray());
  EXPECT_EQ(both.arrayGet(0).toInt32(), 4);
  EXPECT_EQ(both.arrayGet(1).toString(), question(4).keyword);
  EXPECT_TRUE(ds->Lookup(u"ID", Variant(99), u"KEYWORD").isNull());
  EXPECT_EQ(ring(), before);
  EXPECT_EQ(ds->ActiveRecord(), active);
  EXPECT_EQ(ID(ds), 3);
  EXPECT_EQ(ds->State(), dsBrowse);
  ds->Next();
  EXPECT_EQ(ID(ds), 4);
}

TEST_F(DatasetFilter, ARecordDeletedBetweenPositioningAndReadingIsLocatedAgain) {
  TnxTestDataset* ds = Dataset();
  ds->Open();
  ds->Recorder()->ClearLog();
  // The next two reads report the record as deleted. Each failure positions again, so SetToFilter
  // runs 1 + 2 = 3 times.
  ds->Recorder()->Inject("RecordGet", nxErrKeyOrRecDeleted, 2);
  EXPECT_TRUE(ds->Locate(u"ID", Variant(5), {}));
  EXPECT_EQ(ID(ds), 5);
  EXPECT_EQ(ds->Recorder()->CountOf("SetToFilter"), 3);
  // A record that keeps vanishing: 100 more tries, then the error.
  ds->Recorder()->ClearLog();
  ds->Recorder()->Inject("RecordGet", nxErrKeyOrRecDeleted, 1000);
  EXPECT_EQ(nxtest::clientErrorCode([&] { ds->Locate(u"ID", Variant(8), {}); }), nxErrKeyOrRecDeleted);
  // One first positioning plus 100 retries gives 101; after that the deleted-record error reaches
  // the caller.
  EXPECT_EQ(ds->Recorder()->CountOf("SetToFilter"), 101);
  // Clears the injection, so the calls made during TearDown read normally.
  ds->Recorder()->Inject("RecordGet", 0, 0);
}

// ---------------------------------------------------------------------------
// Table operations

TEST_F(DatasetFilter, ATableReadLockOfOneSessionMakesAnotherSessionsEditFail) {
  nxtest::Watchdog watchdog;
  // A second session and database on the same server engine, so the two datasets hold separate
  // locks on one table.
  TnxSession* other = create<TnxSession>(nullptr);
  other->SetName(u"nxSession2");
  other->SetServerEngine(kit.engine);
  TnxDatabase* otherDb = create<TnxDatabase>(nullptr);
  otherDb->SetName(u"nxDatabase2");
  otherDb->SetSession(other);
  otherDb->SetAliasPath(u"/data");
  TnxTestDataset* mine = Dataset();
  TnxTestDataset* theirs = Dataset(u"qbnk", true, otherDb);
  // A timeout is set on the editing side so that its Edit fails while the other session holds the
  // lock.
  theirs->SetTimeout(200);

  std::mutex m;
  std::condition_variable cv;
  // Stages order the two threads: 1 means the table is locked, 2 means the refusal has been seen,
  // 3 means the lock is released, and 4 means the edit is done. The locker closes only after stage
  // 4.
  int stage = 0;
  auto waitFor = [&](int aStage) {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return stage >= aStage; });
  };
  auto advance = [&](int aStage) {
    {
      std::lock_guard<std::mutex> lock(m);
      stage = aStage;
    }
    cv.notify_all();
  };
  bool lockedHere = false, lockedThere = false, editedAfter = false;
  TnxResult refused = 0;
  std::thread locker([&] {
    mine->Open();
    mine->LockTable(nxltReadLock);
    lockedHere = mine->IsTableLocked(nxltReadLock);
    advance(1);
    waitFor(2);
    mine->UnlockTableAll();
    advance(3);
    waitFor(4);
    mine->Close();
  });
  std::thread editor([&] {
    waitFor(1);
    theirs->Open();
    lockedThere = theirs->IsTableLocked(nxltReadLock);
    // Taken while the read lock is still held, because the locker waits for stage 2 before
    // unlocking.
    refused = nxtest::clientErrorCode([&] { theirs->Edit(); });
    advance(2);
    waitFor(3);
    // Runs only after stage 3, so the same edit now succeeds.
    theirs->Edit();
    theirs->FieldByName(u"HANTEI")->SetAsString(u"-");
    theirs->Post();
    editedAfter = true;
    theirs->Close();
    advance(4);
  });
  locker.join();
  editor.join();
  EXPECT_TRUE(lockedHere);
  EXPECT_TRUE(lockedThere);
  EXPECT_EQ(refused, nxErrRecordLockedByOther);
  EXPECT_TRUE(editedAfter);
  for (auto* ds : {mine, theirs}) {
    // Removed from datasets_ before being freed. They are freed before their database and session.
    std::erase(datasets_, ds);
    TObject::free(ds);
  }
  TObject::free(otherDb);
  TObject::free(other);
}

TEST_F(DatasetFilter, IsRecordLockedAnswersForTheCurrentRecord) {
  TnxTestDataset* ds = Dataset();
  ds->Open();
  EXPECT_FALSE(ds->IsRecordLocked());
  ds->Edit();
  EXPECT_TRUE(ds->IsRecordLocked());
  ds->Cancel();
  EXPECT_FALSE(ds->IsRecordLocked());
  ds->SetFilter(u"ID = 99");
  ds->SetFiltered(true);
  // With no visible record there is no current record, so nothing can be locked.
  ASSERT_TRUE(ds->IsEmpty());
  EXPECT_FALSE(ds->IsRecordLocked());
}

TEST_F(DatasetFilter, CopyRecordsCopiesEveryVisibleRecordWithBlobsWithinOneSession) {
  TnxTestDataset* src = Dataset();
  src->SetFilter(u"HANTEI = 'o'");
  src->SetFiltered(true);
  src->Open();
  TnxTestDataset* dest = Dataset(u"qcopy");
  dest->Open();
  // Only the filtered, even-ID records are copied, and the true argument brings their QUEST_STATE
  // values along.
  dest->CopyRecords(src, true);
  const std::vector<std::int32_t> expected = Expected([](const Question& q) { return q.hantei == u"o"; });
  EXPECT_EQ(Walk(dest), expected);
  dest->First();
  for (const std::int32_t id : expected) {
    EXPECT_EQ(dest->FieldByName(u"QUEST_STATE")->AsString(), u"state " + toU16(std::to_string(id)));
    EXPECT_EQ(dest->FieldByName(u"CATEGORY")->AsString(), question(id).category);
    dest->Next();
  }
  // Without BLOBs the BLOB fields stay empty.
  TnxTestDataset* bare = Dataset(u"qcopy");
  bare->Open();
  // qcopy already holds the first copy, and bare is on the same table, so it is emptied before
  // each new copy.
  bare->DeleteRecords();
  bare->CopyRecords(src, false);
  EXPECT_EQ(Walk(bare), expected);
  EXPECT_TRUE(bare->FieldByName(u"QUEST_STATE")->IsNull());
  // The checked form reaches the cursor's own call.
  bare->DeleteRecords();
  src->Recorder()->ClearLog();
  bare->CopyRecordsEx(src, true, 0, true);
  EXPECT_EQ(src->Recorder()->CountOf("CopyRecordsEx"), 1);
  EXPECT_EQ(Walk(bare), expected);

  // Another session's dataset may not be the source.
  TnxSession* other = create<TnxSession>(nullptr);
  other->SetServerEngine(kit.engine);
  TnxDatabase* otherDb = create<TnxDatabase>(nullptr);
  otherDb->SetSession(other);
  otherDb->SetAliasPath(u"/data");
  TnxTestDataset* foreign = Dataset(u"qbnk", true, otherDb);
  foreign->Open();
  // Questions2 is dest, the dataset that raises the error.
  EXPECT_EQ(nxtest::clientErrorMessage([&] { dest->CopyRecords(foreign, true); }),
            u"DazavAV: Questions2: Objects are not owned by the same session. [$2A08/10760]");
  foreign->Close();
  // The foreign dataset is freed here, so it leaves datasets_ first; its database and session are
  // freed after it.
  std::erase(datasets_, foreign);
  TObject::free(foreign);
  TObject::free(otherDb);
  TObject::free(other);
}

TEST_F(DatasetFilter, DeleteRecordsEmptiesWhatTheRangeShows) {
  TnxTestDataset* ds = Dataset();
  ds->Open();
  TnxFieldsDescriptor* fields = ds->FieldsDescriptor();
  // low and high are whole records in which only field 0, ID, is set; they serve as the two ends
  // of the range.
  std::vector<std::uint8_t> low(static_cast<std::size_t>(fields->RecordLength())), high(low.size());
  fields->InitRecord(low.data());
  fields->InitRecord(high.data());
  const std::int32_t from = 4, to = 8;
  fields->SetRecordField(0, low.data(), &from);
  fields->SetRecordField(0, high.data(), &to);
  ASSERT_EQ(ds->AbstractCursor()->RangeSet(1, 0, false, low.data(), true, 1, 0, false, high.data(), true), 0u);
  ds->First();
  // The walk shows that the range includes both ends, 4 and 8.
  ASSERT_EQ(Walk(ds), (std::vector<std::int32_t>{4, 5, 6, 7, 8}));
  ds->Edit();
  ds->FieldByName(u"HANTEI")->SetAsString(u"-");
  // A pending edit is cancelled, not posted.
  ds->DeleteRecords();
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_TRUE(ds->IsEmpty());
  ASSERT_EQ(ds->AbstractCursor()->RangeReset(), 0u);
  // Only IDs 4 to 8 were deleted; the records outside the range remain.
  EXPECT_EQ(Walk(ds), (std::vector<std::int32_t>{1, 2, 3, 9, 10, 11, 12}));
  // Walk ends on ID 12, whose hantei is unchanged.
  EXPECT_EQ(ds->FieldByName(u"HANTEI")->AsString(), question(12).hantei);
}

TEST_F(DatasetFilter, TableStreamsAndTheAutoIncrementValueRoundTrip) {
  TnxTestDataset* ds = Dataset();
  ds->Open();
  TnxMemoryStream written;
  // The payload includes control bytes, so the round trip has to keep raw bytes and not only text.
  const std::string payload = "settings \x01\x02\x03 of the bank";
  written.WriteBuffer(payload.data(), static_cast<std::int32_t>(payload.size()));
  // The stream is rewound so that WriteStream reads it from the start.
  written.SetPosition(0);
  ds->WriteStream(u"StudyNotes", written);
  TStringList names;
  ds->GetStreamList(names);
  EXPECT_GE(names.indexOf(u"StudyNotes"), 0);
  TnxMemoryStream read;
  ds->ReadStream(u"StudyNotes", read);
  ASSERT_EQ(read.Size(), static_cast<std::int64_t>(payload.size()));
  EXPECT_EQ(0, std::memcmp(read.Memory(), payload.data(), payload.size()));
  ds->DeleteStream(u"StudyNotes");
  TnxMemoryStream none;
  // Once deleted, the stream cannot be read: the Ex form returns a nonzero result, and the plain
  // form raises.
  EXPECT_NE(ds->ReadStreamEx(u"StudyNotes", none), 0u);
  EXPECT_NE(nxtest::clientErrorCode([&] { ds->ReadStream(u"StudyNotes", none); }), -1);

  ds->SetAutoIncValue(41);
  EXPECT_EQ(ds->GetAutoIncValue(), 41u);
  ds->Close();
  // A closed dataset has no cursor to ask, so reading the value raises.
  EXPECT_THROW(ds->GetAutoIncValue(), EDatabaseError);
}

TEST(DatasetNumberQuestionMarks, NumbersOnlyTheMarksOutsideQuotesAndComments) {
  struct Case {
    const char16_t* sql;
    const char16_t* numbered;
  };
  // Marks inside single or double quotes and inside nested block comments are left alone, as are
  // marks inside line comments that start with "--" or "//". An unclosed quote runs to the end of
  // the text, and empty text stays empty.
  const Case cases[] = {
      {u"update T set a=? where id=?", u"update T set a=:P1 where id=:P2"},
      {u"update T set note='why?' where id=?", u"update T set note='why?' where id=:P1"},
      {u"select \"a?b\" from T where x=?", u"select \"a?b\" from T where x=:P1"},
      {u"select ? /* is it? /* nested? */ still? */ , ?", u"select :P1 /* is it? /* nested? */ still? */ , :P2"},
      {u"select ? -- why?\r\n, ?", u"select :P1 -- why?\r\n, :P2"},
      {u"select ? // why?\n, ?", u"select :P1 // why?\n, :P2"},
      {u"select 'open? ", u"select 'open? "},
      {u"select ?-?", u"select :P1-:P2"},
      {u"", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(u8(TnxDataset::dsNumberQuestionMarks(c.sql)), u8(c.numbered)) << u8(c.sql);
  // The text ends at its first NUL.
  const nxString withNul(u"a=?\0b=?", 7);
  EXPECT_EQ(u8(TnxDataset::dsNumberQuestionMarks(withNul)), "a=:P1");
}

TEST_F(DatasetFilter, PSExecuteStatementRunsNumberedMarkersWithTheParametersInOrder) {
  TnxTestDataset* ds = Dataset();
  ds->Open();
  TParams params;
  params.CreateParam(ftWideString, u"first", ptInput).SetAsWideString(u"o");
  params.CreateParam(ftInteger, u"second", ptInput).SetAsInteger(3);
  // The result 1 is the count the test expects for the one row with ID 3. The text is checked
  // below as the first recorded call, still with its "?" marks and a trailing CRLF.
  EXPECT_EQ(ds->PSExecuteStatement(u"UPDATE qbnk SET HANTEI=? WHERE ID=?", params), 1);
  ASSERT_FALSE(sql.engine->calls.empty());
  const FakeSqlCall* set = nullptr;
  for (const FakeSqlCall& call : sql.engine->calls)
    if (call.type == "setParams") set = &call;
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(u8(sql.engine->calls.front().text), "UPDATE qbnk SET HANTEI=? WHERE ID=?\r\n");
  ASSERT_EQ(set->paramValues.size(), 2u);
  // ID 3 is odd, so it held "x" before the update; after Refresh it must read "o".
  ds->Refresh();
  ASSERT_TRUE(ds->Locate(u"ID", Variant(3), {}));
  EXPECT_EQ(ds->FieldByName(u"HANTEI")->AsString(), u"o");

  // A mark inside a literal stays: one parameter, the text unchanged.
  sql.engine->calls.clear();
  TParams one;
  one.CreateParam(ftInteger, u"id", ptInput).SetAsInteger(3);
  ds->PSExecuteStatement(u"update qbnk set KEYWORD='why?' where ID=?", one);
  ASSERT_FALSE(sql.engine->calls.empty());
  // Only the mark outside the literal counts, so exactly one parameter value is bound.
  EXPECT_EQ(u8(sql.engine->calls.front().text), "update qbnk set KEYWORD='why?' where ID=?\r\n");
  for (const FakeSqlCall& call : sql.engine->calls) {
    if (call.type == "setParams") {
      EXPECT_EQ(call.paramValues.size(), 1u);
    }
  }

  // The result-set form hands over the query.
  TDataSet* result = nullptr;
  // The result-set form returns an open dataset, which the caller must free.
  ds->PSExecuteStatement(u"SELECT * FROM qbnk WHERE ID=?", one, result);
  ASSERT_NE(result, nullptr);
  EXPECT_TRUE(result->Active());
  EXPECT_EQ(result->FieldByName(u"ID")->AsInteger(), 3);
  TObject::free(result);
}

TEST_F(DatasetFilter, ProviderTransactionsAndUpdateErrorsGoThroughTheDatabase) {
  TnxTestDataset* ds = Dataset();
  ds->Open();
  EXPECT_TRUE(ds->PSIsSQLBased());
  EXPECT_TRUE(ds->PSIsSQLSupported());
  EXPECT_EQ(ds->PSGetQuoteChar(), u"\"");
  EXPECT_FALSE(ds->PSInTransaction());
  ds->PSStartTransaction();
  EXPECT_TRUE(ds->PSInTransaction());
  EXPECT_TRUE(db->InTransaction());
  ds->PSEndTransaction(false);
  EXPECT_FALSE(ds->PSInTransaction());

  // 77 is only a marker, checked again below as PreviousError.
  const EUpdateError previous(u"before", u"", 77, 0, nullptr);
  const std::exception_ptr engineError = std::make_exception_ptr(EnxDatabaseError(ds, nxErrRecordLockedByOther));
  // An engine error keeps its own code, takes the previous error's code, holds the original
  // exception, and puts the dataset's name in its message.
  const EUpdateError e = ds->PSGetUpdateException(engineError, &previous);
  EXPECT_EQ(e.ErrorCode(), static_cast<int>(nxErrRecordLockedByOther));
  EXPECT_EQ(e.PreviousError(), 77);
  EXPECT_EQ(e.OriginalException(), engineError);
  EXPECT_NE(u8(e.Message()).find("Questions1"), std::string::npos);
  // Others take the framework's form.
  const EUpdateError plain = ds->PSGetUpdateException(std::make_exception_ptr(EDatabaseError(u"plain")), nullptr);
  // A framework error carries no engine code, so the code is 0 and the message stays as it was.
  EXPECT_EQ(plain.ErrorCode(), 0);
  EXPECT_EQ(u8(plain.Message()), "plain");
  // PSReset goes back to the first record.
  ds->Last();
  ds->PSReset();
  EXPECT_EQ(ID(ds), 1);
}

TEST_F(DatasetFilter, TablesNeedingPackListsATableWithAStaleCollation) {
  TnxOwned<TnxServerDataDict> dict(create<TnxServerDataDict>());
  dict->FieldsDescriptor()->AddField(u"ID", u"", nxtInt32, 0, 0, false);
  dict->FieldsDescriptor()->AddField(u"Name", u"", nxtWideString, 20, 0, false);
  // The single key field is field 1, the text column "Name", so the key is one that carries a
  // collation.
  TnxIndexDescriptor* index = dict->EnsureIndicesDescriptor()->AddIndex(u"ByName", 0, idNone, u"");
  objectAs<TnxCompKeyDescriptor>(index->KeyDescriptor())->Add(1);
  db->CreateTable(false, u"stale", u"", dict.get());
  TStringList names;
  db->GetTablesNeedingPack(&names);
  // A new table with a correct collation needs no pack.
  EXPECT_EQ(names.count(), 0);
  // The open table's key over text gets a collation recorded under another
  // locale version than the one it names.
  TnxTestDataset* ds = Dataset(u"stale");
  ds->SetIndexName(u"ByName");
  ds->Open();
  auto* live = objectAs<TnxServerDataDict>(ds->_Dictionary());
  ASSERT_NE(live, nullptr);
  // The live dictionary is read-only, so it is opened for writing only around the change to the
  // locale.
  live->ForceOffReadOnly();
  TnxLocaleDescriptor* locale = objectAs<TnxCompKeyDescriptor>(
                                    live->IndicesDescriptor()->GetDescriptorFromName(u"ByName")->KeyDescriptor())
                                    ->KeyFields(0)
                                    ->AddLocaleDescriptor();
  locale->SetLocale(1033);
  // Records the collation for one locale and then names another without recording it again, so the
  // stored version no longer matches the locale the key names.
  locale->CheckValid(true);
  locale->SetLocale(1041);
  live->ForceOnReadOnly();
  db->GetTablesNeedingPack(&names);
  ASSERT_EQ(names.count(), 1);
  EXPECT_EQ(u8(names.strings(0)), "stale");
}

}  // namespace nxdbdatasetfiltertest
