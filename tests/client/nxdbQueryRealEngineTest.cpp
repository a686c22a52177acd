// The query dataset against the real SQL engine: the rows, records read and
// read-only state that the fake engine's tests see, from a real SELECT.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "nxClientTestKit.h"
#include "nxSQLLibrary.h"
#include "nxdb.h"
#include "nxsdQuestionBank.h"
#include "nxsqlEngine.h"

using namespace platform;

namespace nxdbqueryrealtest {

class RealQueryFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { nxSQLLibraryInitialize(); }
  static void TearDownTestSuite() { nxSQLLibraryFinalize(); }
  RealQueryFixture() { nxdbConversionInitialize(); }
  ~RealQueryFixture() override { nxdbConversionFinalize(); }
  void SetUp() override {
    sql_ = create<TnxSqlEngine>(nullptr);
    kit.engine->SetActive(false);
    kit.engine->SetSqlEngine(sql_);
    kit.engine->SetActive(true);
    if (sql_->State() != nxsStarted) sql_->SetActive(true);
    nxsdtest::QuestionBankOptions options;
    options.nested = false;
    nxsdtest::DictPtr bank = nxsdtest::questionBank(options);
    TnxOwned<TnxServerDataDict> dict(create<TnxServerDataDict>());
    dict->Assign(bank.get());
    ASSERT_EQ(kit.BuildTable(u"qbnk", dict.get()), 0u);
    db = kit.Database();
    db->Open();
    TnxAbstractCursor* c = nullptr;
    ASSERT_EQ(db->AbstractDatabase()->CursorOpen(c, u"qbnk", u"", omReadWrite, smShared, 0, u"ID", 0, false, {}, 500,
                                                 nullptr),
              0u);
    TnxFieldsDescriptor* fields = c->FieldsDescriptor();
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(fields->RecordLength()) + 16);
    for (std::int32_t id = 1; id <= 3; ++id) {
      fields->InitRecord(rec.data());
      c->SetFieldAsVariant(rec.data(), fields->GetFieldFromName(u"ID"), Variant(static_cast<int>(id)));
      c->SetFieldAsVariant(rec.data(), fields->GetFieldFromName(u"HANTEI"), Variant(u"x"));
      ASSERT_EQ(c->RecordInsert(nxltNoLock, rec.data(), nullptr), 0u);
    }
    TObject::free(c);
  }
  void TearDown() override {
    for (auto it = datasets_.rbegin(); it != datasets_.rend(); ++it) TObject::free(*it);
    datasets_.clear();
    if (db) db->Close();
    kit.engine->SetActive(false);
    kit.engine->SetSqlEngine(nullptr);
    TObject::free(std::exchange(sql_, nullptr));
  }
  TnxQuery* Query(const nxString& aSql) {
    TnxQuery* q = create<TnxQuery>(nullptr);
    datasets_.push_back(q);
    q->SetName(u"q" + nxIntToStr(std::int32_t(datasets_.size())));
    q->SetDatabase(db);
    q->SQL().setText(aSql);
    return q;
  }
  static std::vector<std::int32_t> Ids(TnxDataset& aDataSet) {
    std::vector<std::int32_t> ids;
    for (aDataSet.First(); !aDataSet.Eof(); aDataSet.Next()) ids.push_back(aDataSet.FieldByName(u"ID")->AsInteger());
    return ids;
  }

  nxtest::ClientTestKit kit;
  TnxDatabase* db = nullptr;
  TnxSqlEngine* sql_ = nullptr;
  std::vector<TnxDataset*> datasets_;
};

TEST_F(RealQueryFixture, SelectOpensWithTheTableRows) {
  struct Case {
    const char16_t* sql;
    std::vector<std::int32_t> ids;
    std::int32_t recordsRead;
  };
  const Case cases[] = {
      {u"SELECT * FROM qbnk", {1, 2, 3}, 3},
      {u"SELECT ID, HANTEI FROM qbnk WHERE ID > 1", {2, 3}, 2},
      {u"SELECT ID FROM qbnk WHERE 1 = 0", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(toUtf8(c.sql));
    TnxQuery* q = Query(c.sql);
    q->Open();
    EXPECT_EQ(q->RecordCount(), std::int32_t(c.ids.size()));
    EXPECT_EQ(Ids(*q), c.ids);
    EXPECT_EQ(q->RecordsRead(), c.recordsRead);
    EXPECT_FALSE(q->CanModify());
    q->Close();
    EXPECT_EQ(q->AbstractCursor(), nullptr);
  }
}

// EXPLAIN through the query component: the plan's lines as rows of one
// column, the query's table not read.
TEST_F(RealQueryFixture, ExplainGivesThePlansLinesAsRows) {
  TnxQuery* q = Query(u"EXPLAIN SELECT ID FROM qbnk WHERE ID IN (SELECT ID FROM qbnk WHERE ID > 1)");
  q->Open();
  std::vector<std::string> lines;
  for (q->First(); !q->Eof(); q->Next()) lines.push_back(toUtf8(q->FieldByName(u"PLAN")->AsString()));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "Query: plain");
  std::int32_t blocks = 0;
  for (const std::string& l : lines) blocks += l.find("Query: ") != std::string::npos;
  EXPECT_EQ(blocks, 2);
  EXPECT_EQ(q->RecordsRead(), 0);
  q->Close();
}

TEST_F(RealQueryFixture, AFailingSelectRaisesTheEngineText) {
  TnxQuery* q = Query(u"SELECT NULL FROM qbnk");
  try {
    q->Open();
    ADD_FAILURE() << "opened";
  } catch (const EnxDatabaseError& e) {
    EXPECT_NE(toUtf8(e.Message()).find("NULL must be cast to a specific type in this context"), std::string::npos)
        << toUtf8(e.Message());
  }
  EXPECT_FALSE(q->Active());
}

// An ORDER BY name that is not selected travels as a hidden column: no
// part of what the client reads. Asked for anyway, it says so as a database
// error, not with a zero or a platform error.
TEST_F(RealQueryFixture, AHiddenOrderColumnIsNoValueOfTheClients) {
  for (const char16_t* order : {u"PI", u"CURRENT_USER", u"CURRENT_DATE", u"CURRENT_TIMESTAMP", u"HANTEI"}) {
    SCOPED_TRACE(toUtf8(order));
    TnxQuery* q = Query(nxString(u"SELECT ID FROM qbnk ORDER BY ") + order + u", ID");
    q->Open();
    EXPECT_EQ(Ids(*q), (std::vector<std::int32_t>{1, 2, 3}));
    ASSERT_EQ(q->FieldCount(), 2);
    TField* hidden = q->Fields().Fields(1);
    EXPECT_FALSE(hidden->Visible());
    EXPECT_FALSE(hidden->IsNull());
    try {
      const UnicodeString text = hidden->AsString();
      ADD_FAILURE() << "read as " << toUtf8(text);
    } catch (const EnxDatabaseError& e) {
      EXPECT_EQ(e.ErrorCode(), nxErrInsufficientRights);
      EXPECT_NE(toUtf8(e.Message()).find("The column is hidden from clients"), std::string::npos)
          << toUtf8(e.Message());
    }
  }
}

// A stored date or time the framework cannot decode (a damaged record)
// reaches the client as a database error naming the field.
TEST_F(RealQueryFixture, AStoredTimeStampOutOfRangeIsADatabaseError) {
  Query(u"CREATE TABLE td (id INTEGER, d DATE, t TIME, dt TIMESTAMP)")->ExecSQL();
  TnxAbstractCursor* c = nullptr;
  ASSERT_EQ(db->AbstractDatabase()->CursorOpen(c, u"td", u"", omReadWrite, smShared, 0, u"", 0, false, {}, 500,
                                               nullptr),
            0u);
  TnxFieldsDescriptor* fields = c->FieldsDescriptor();
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(fields->RecordLength()) + 16);
  struct Damage {
    const char16_t* field;
    double dateTimeMs;     // for dt
    std::int32_t number;   // for d and t
  };
  const Damage damages[] = {{u"d", 0, 0}, {u"t", 0, kMSecsPerDay}, {u"dt", -5.0, 0}, {u"dt", 1e300, 0}};
  for (std::int32_t id = 0; id < std::int32_t(std::size(damages)); ++id) {
    fields->InitRecord(rec.data());
    c->SetFieldAsVariant(rec.data(), fields->GetFieldFromName(u"id"), Variant(static_cast<int>(id)));
    const Damage& d = damages[id];
    const std::int32_t no = fields->GetFieldFromName(d.field);
    c->SetFieldAsVariant(rec.data(), no, Variant::fromDate(encodeDateTime(2024, 1, 15, 10, 0, 0, 0)));
    std::uint8_t* at = rec.data() + fields->Fields(no)->fdOffset;
    if (std::u16string_view(d.field) == u"dt")
      std::memcpy(at, &d.dateTimeMs, 8);
    else
      std::memcpy(at, &d.number, 4);
    ASSERT_EQ(c->RecordInsert(nxltNoLock, rec.data(), nullptr), 0u);
  }
  TObject::free(c);
  TnxQuery* q = Query(u"SELECT id, d, t, dt FROM td ORDER BY id");
  q->Open();
  std::int32_t rows = 0;
  for (q->First(); !q->Eof(); q->Next(), ++rows) {
    const Damage& d = damages[q->FieldByName(u"id")->AsInteger()];
    SCOPED_TRACE(toUtf8(d.field));
    TField* damaged = q->FieldByName(d.field);
    try {
      const DateTime value = damaged->AsDateTime();
      ADD_FAILURE() << "read as " << value;
    } catch (const EnxDatabaseError& e) {
      EXPECT_EQ(e.ErrorCode(), nxErrInvalidFieldXform);
      EXPECT_NE(toUtf8(e.Message()).find("Invalid time stamp"), std::string::npos) << toUtf8(e.Message());
    }
  }
  EXPECT_EQ(rows, std::int32_t(std::size(damages)));
}

// A live result is a cursor on the table itself: edits through it change
// the table, and its bookmarks lead back to their records.
TEST_F(RealQueryFixture, LiveResultEditsTheTableAndKeepsBookmarks) {
  TnxQuery* live = Query(u"SELECT ID, HANTEI FROM qbnk WHERE ID >= 2");
  live->SetRequestLive(true);
  live->Open();
  EXPECT_TRUE(live->CanModify());
  EXPECT_EQ(Ids(*live), (std::vector<std::int32_t>{2, 3}));
  live->First();
  const TBookmark second = live->GetBookmark();
  live->Last();
  EXPECT_EQ(live->FieldByName(u"ID")->AsInteger(), 3);
  live->GotoBookmark(second);
  EXPECT_EQ(live->FieldByName(u"ID")->AsInteger(), 2);
  live->Edit();
  live->FieldByName(u"HANTEI")->SetAsString(u"y");
  live->Post();
  live->Close();

  TnxQuery* check = Query(u"SELECT ID, HANTEI FROM qbnk WHERE HANTEI = 'y'");
  check->Open();
  EXPECT_FALSE(check->CanModify());
  EXPECT_EQ(Ids(*check), (std::vector<std::int32_t>{2}));
}

TEST_F(RealQueryFixture, LiveRequestsThatCannotBeLiveGiveReadOnlyCopies) {
  struct Case {
    const char16_t* sql;
    std::vector<std::int32_t> ids;
    const char16_t* reason;
  };
  const Case cases[] = {
      {u"#L+ SELECT TOP 2 ID FROM qbnk", {1, 2}, u"Request is limited, live request cannot be satisfied"},
      {u"#L+ SELECT DISTINCT ID FROM qbnk", {1, 2, 3}, u"Request is for distinct values, live request cannot be satisfied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(toUtf8(c.sql));
    TnxQuery* q = Query(c.sql);
    q->SetRequestLive(true);
    q->Open();
    EXPECT_FALSE(q->CanModify());
    EXPECT_EQ(Ids(*q), c.ids);
    EXPECT_NE(q->Log().text().find(c.reason), nxString::npos) << toUtf8(q->Log().text());
    q->Close();
  }
}

// The program's menu counts ask for live results over count statements:
// those are aggregates, answered by a copy with the count.
TEST_F(RealQueryFixture, LiveCountStatementsStillCount) {
  struct Case {
    const char16_t* sql;
    std::int32_t count;
  };
  const Case cases[] = {
      {u"SELECT count(*)\r\nFROM qbnk", 3},
      {u"SELECT count(*)\r\nFROM qbnk\r\nWHERE hantei='x' ", 3},
      {u"SELECT count(*)\r\nFROM qbnk\r\nWHERE hantei='z' ", 0},
  };
  TnxQuery* q = Query(u"select * from qbnk");
  q->SetRequestLive(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(toUtf8(c.sql));
    q->Close();
    q->SQL().setText(c.sql);
    q->Open();
    EXPECT_EQ(q->Fields()[0]->AsInteger(), c.count);
  }
}

// A short memo of a result row is lent where the result keeps it: no call
// through the server, even the first time. A long one is read when a field
// asks for it, once for the row: asked again, nothing runs through the
// server; another row, or the same row after something else ran, reads it
// anew.
TEST_F(RealQueryFixture, AResultRowsMemoIsReadOnceForTheRow) {
  const nxString longText(TnxSqlAbstractCursor::kBlobKeptValueMax + 10, u'P');
  for (std::int32_t id = 1; id <= 3; ++id) {
    const nxString number = nxIntToStr(id);
    Query(u"UPDATE qbnk SET QUEST_STATE='question " + number + u"', POINT='" + longText + number + u"' WHERE ID=" +
          number)
        ->ExecSQL();
  }
  TnxQuery* q = Query(u"SELECT * FROM qbnk ORDER BY ID");
  q->Open();
  TField* memo = q->FieldByName(u"QUEST_STATE");
  TField* longMemo = q->FieldByName(u"POINT");
  const std::uint64_t lent = nxServerCallsEnded();
  EXPECT_EQ(memo->AsString(), u"question 1");
  EXPECT_EQ(memo->AsVariant().toString(), u"question 1");
  EXPECT_EQ(nxServerCallsEnded(), lent) << "a short memo is lent in place";
  EXPECT_EQ(longMemo->AsString(), longText + u"1");
  const std::uint64_t calls = nxServerCallsEnded();
  EXPECT_NE(calls, lent);
  EXPECT_EQ(longMemo->AsString(), longText + u"1");
  EXPECT_EQ(longMemo->AsVariant().toString(), longText + u"1");
  EXPECT_EQ(nxServerCallsEnded(), calls) << "asked again on the same row";
  q->Next();
  EXPECT_EQ(memo->AsString(), u"question 2");
  EXPECT_EQ(longMemo->AsString(), longText + u"2");
  q->Prior();
  EXPECT_EQ(memo->AsString(), u"question 1");
  EXPECT_EQ(longMemo->AsString(), longText + u"1");
  EXPECT_NE(nxServerCallsEnded(), calls);
  // Something else ran meanwhile: read anew (the same value here).
  Query(u"SELECT count(*) FROM qbnk")->Open();
  const std::uint64_t before = nxServerCallsEnded();
  EXPECT_EQ(longMemo->AsString(), longText + u"1");
  EXPECT_NE(nxServerCallsEnded(), before);
}

// A result's short memos are lent where the result keeps them; a long one
// still reads through its link: every kind reads its value, and a result
// held open keeps reading what it was filled with after the base changed.
TEST_F(RealQueryFixture, AResultsMemosReadTheirValuesWhateverTheirLength) {
  const nxString longText(TnxSqlAbstractCursor::kBlobKeptValueMax + 100, u'L');
  Query(u"UPDATE qbnk SET QUEST_STATE='short one', ANSWER='' WHERE ID=1")->ExecSQL();
  Query(u"UPDATE qbnk SET QUEST_STATE='" + longText + u"' WHERE ID=2")->ExecSQL();
  struct Row {
    std::int32_t id;
    bool null;
    nxString questState;
  };
  const std::vector<Row> rows = {{1, false, u"short one"}, {2, false, longText}, {3, true, u""}};
  for (const char16_t* sql : {u"SELECT * FROM qbnk ORDER BY ID", u"SELECT ID, QUEST_STATE, ANSWER FROM qbnk"}) {
    SCOPED_TRACE(toUtf8(sql));
    TnxQuery* q = Query(sql);
    q->Open();
    std::size_t at = 0;
    for (q->First(); !q->Eof(); q->Next(), ++at) {
      ASSERT_LT(at, rows.size());
      const Row& row = rows[at];
      EXPECT_EQ(q->FieldByName(u"ID")->AsInteger(), row.id);
      TField* memo = q->FieldByName(u"QUEST_STATE");
      EXPECT_EQ(memo->IsNull(), row.null);
      EXPECT_EQ(memo->AsString(), row.questState);
      EXPECT_EQ(memo->AsBytes().size(), row.questState.size());
      EXPECT_EQ(q->FieldByName(u"ANSWER")->AsString(), u"");
    }
    EXPECT_EQ(at, rows.size());
    // The base row changes: the open result still reads its own values.
    Query(u"UPDATE qbnk SET QUEST_STATE='changed' WHERE ID=1")->ExecSQL();
    q->First();
    EXPECT_EQ(q->FieldByName(u"QUEST_STATE")->AsString(), u"short one");
    q->Close();
    Query(u"UPDATE qbnk SET QUEST_STATE='short one' WHERE ID=1")->ExecSQL();
  }
}

struct ChangeSink {
  void Changed(TField*) {}
};

// The field definitions and fields of a query as the caller sees them:
// "name type size" per definition, then per field its name, type, size,
// class and the settings a caller may change.
std::vector<std::string> shapeOf(TnxQuery& aQuery) {
  std::vector<std::string> shape;
  for (int i = 0; i < aQuery.FieldDefs().Count(); ++i) {
    const TFieldDef& d = aQuery.FieldDefs().Items(i);
    shape.push_back("def " + toUtf8(d.Name()) + " " + toUtf8(fieldTypeName(d.DataType())) + " " +
                    std::to_string(d.Size()) + " no " + std::to_string(d.FieldNo()) + (d.Required() ? " required" : ""));
  }
  for (int i = 0; i < aQuery.FieldCount(); ++i) {
    const TField* f = aQuery.Fields()[i];
    shape.push_back("field " + toUtf8(f->FieldName()) + " " + toUtf8(fieldTypeName(f->DataType())) + " " +
                    std::to_string(f->Size()) + " " + std::string(f->className()) + " label '" + toUtf8(f->DisplayName()) + "'" +
                    (f->Visible() ? "" : " hidden") + (f->ReadOnly() ? " read-only" : "") +
                    (f->OnChange() ? " on-change" : ""));
  }
  return shape;
}

// A query run again, prepared or sent again as its text (closed, its text
// cleared and added, its parameters set, opened: as the drill's show-one
// buttons send it), keeps its field definitions and fields only while the
// result has the same columns, and then makes no field: a changed table or
// view between runs gives the definitions and fields a query made anew
// would have, with the values of the new run. A prepared parameter keeps
// the type of its first value, so a value of another type leaves its
// columns as they were; a text sent again takes the new value's type.
// Settings the caller gave a field last only until the close, as for a
// field made anew.
TEST_F(RealQueryFixture, AQueryRunAgainGivesTheFieldsOfTheNewColumns) {
  struct Case {
    const char* name;
    const char16_t* between;  // run between the two opens (none: nullptr)
    Variant second;           // the parameter's value in the second run (the first: 1)
    const char16_t* column;   // read in the second run
    const char16_t* value;    // its text there
    bool sameColumns;         // the second prepared run has the first run's columns
    const char16_t* from = u"t";  // the query's source (w: a view of t)
  };
  const Case cases[] = {
      {"same columns", nullptr, Variant(2), u"B", u"two", true},
      {"a column added", u"ALTER TABLE t ADD COLUMN C INTEGER DEFAULT 7", Variant(2), u"C", u"7", false},
      {"a column dropped", u"ALTER TABLE t DROP COLUMN B", Variant(2), u"A", u"2", false},
      {"dropped and made with other types",
       u"DROP TABLE t; CREATE TABLE t (A INTEGER, B VARCHAR(30), X FLOAT); INSERT INTO t VALUES (2, 'zwei', 1.5)",
       Variant(2), u"X", u"1.5", false},
      {"a parameter of another type", nullptr, Variant(u"2"), u"B", u"two", true},
      {"a column named anew in another case",
       u"DROP TABLE t; CREATE TABLE t (A INTEGER, b NVARCHAR(10)); INSERT INTO t VALUES (2, 'two')", Variant(2),
       u"b", u"two", false},
      {"a column named anew, as long",
       u"DROP TABLE t; CREATE TABLE t (A INTEGER, Q NVARCHAR(10)); INSERT INTO t VALUES (2, 'two')", Variant(2),
       u"Q", u"two", false},
      {"a view of the same columns", nullptr, Variant(2), u"B", u"two", true, u"w"},
      {"a view made again with a column more", u"DROP VIEW w; CREATE VIEW w AS SELECT A, B, A * 10 AS C FROM t",
       Variant(2), u"C", u"20", false, u"w"},
      {"a view made again with a column of another type",
       u"DROP VIEW w; CREATE VIEW w AS SELECT A, CAST(A AS FLOAT) AS B FROM t", Variant(2), u"B", u"2", false, u"w"},
  };
  enum class Road { prepared, sentAsText };
  for (const Road road : {Road::prepared, Road::sentAsText})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(road == Road::prepared ? "prepared: " : "sent as text: ") + c.name);
      const bool view = nxString(c.from) == u"w";
      Query(u"CREATE TABLE t (A INTEGER, B NVARCHAR(10)); INSERT INTO t VALUES (1, 'one'); "
            u"INSERT INTO t VALUES (2, 'two')" +
            nxString(view ? u"; CREATE VIEW w AS SELECT A, B FROM t" : u""))
          ->ExecSQL();
      const nxString text = u"SELECT *, :v AS P FROM " + nxString(c.from) + u" WHERE A = :id";
      const auto open = [&](TnxQuery& aQuery, const Variant& aValue, std::int32_t aId) {
        aQuery.Close();
        if (road == Road::sentAsText) {
          aQuery.SQL().clear();
          aQuery.SQL().add(text);
        } else if (!aQuery.Prepared()) {
          aQuery.Prepare();
        }
        aQuery.ParamByName(u"v").SetValue(aValue);
        aQuery.ParamByName(u"id").SetAsInteger(aId);
        aQuery.Open();
      };
      TnxQuery* q = Query(text);
      // Run a few times: the result table kept from run to run has been
      // refilled and checked against the columns before the change.
      for (int i = 0; i < 3; ++i) open(*q, Variant(1), 1);
      const std::vector<std::string> first = shapeOf(*q);
      q->Fields()[0]->SetDisplayLabel(u"changed");
      q->Fields()[0]->SetVisible(false);
      q->Fields()[0]->SetReadOnly(true);
      ChangeSink sink;
      q->Fields()[0]->SetOnChange(TFieldNotifyEvent::Of<&ChangeSink::Changed>(&sink));
      q->Close();
      if (c.between) Query(c.between)->ExecSQL();
      const std::uint64_t made = fieldsMade();
      open(*q, c.second, 2);
      const std::uint64_t madeBySecond = fieldsMade() - made;
      ASSERT_EQ(q->RecordCount(), 1);
      EXPECT_EQ(q->FieldByName(c.column)->AsString(), c.value);
      EXPECT_EQ(q->FieldByName(u"P")->AsString(), u"2");
      // The same statement made anew over the changed table, on the same road.
      TnxQuery* fresh = Query(text);
      open(*fresh, c.second, 2);
      const std::vector<std::string> expected =
          road == Road::prepared && c.sameColumns ? first : shapeOf(*fresh);
      EXPECT_EQ(shapeOf(*q), expected);
      if (expected == first)
        EXPECT_EQ(madeBySecond, 0u);
      else
        EXPECT_NE(shapeOf(*q), first);
      fresh->Close();
      q->Close();
      Query(nxString(view ? u"DROP VIEW w; " : u"") + u"DROP TABLE t")->ExecSQL();
    }
}

// A text sent again on the same query makes its fields at its first open
// only; the same text on another database, whose table has other columns,
// gives that table's fields, on the same query or on another one, and back.
TEST_F(RealQueryFixture, ATextSentAgainMakesItsFieldsOnceAndOnlyForItsDatabase) {
  ASSERT_EQ(currentFileSystem().createDirectories("/other"), 0);
  TnxDatabase* other = kit.Database(u"nxDatabase2", u"/other");
  other->Open();
  Query(u"CREATE TABLE t (ID INTEGER, B NVARCHAR(10)); INSERT INTO t VALUES (1, 'one')")->ExecSQL();
  TnxQuery* onOther = Query(u"");
  onOther->SetDatabase(other);
  onOther->SQL().setText(u"CREATE TABLE t (ID INTEGER, C FLOAT); INSERT INTO t VALUES (1, 2.5)");
  onOther->ExecSQL();
  const nxString text = u"SELECT * FROM t WHERE ID = :id";
  TnxQuery* q = Query(text);
  const auto send = [&](TnxQuery& aQuery, TnxDatabase* aDatabase) {
    aQuery.Close();
    aQuery.SetDatabase(aDatabase);
    aQuery.SQL().clear();
    aQuery.SQL().add(text);
    aQuery.ParamByName(u"id").SetAsInteger(1);
    aQuery.Open();
    return toUtf8(aQuery.Fields()[1]->FieldName()) + "=" + toUtf8(aQuery.Fields()[1]->AsString()) + " " +
           toUtf8(fieldTypeName(aQuery.Fields()[1]->DataType()));
  };
  const std::string onFirst = send(*q, db);
  const std::uint64_t made = fieldsMade();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(send(*q, db), onFirst);
  EXPECT_EQ(fieldsMade(), made);
  EXPECT_EQ(onFirst, "B=one WideString");
  EXPECT_EQ(send(*onOther, other), "C=2.5 Float");
  EXPECT_EQ(send(*q, other), "C=2.5 Float");
  EXPECT_EQ(send(*q, db), onFirst);
  q->Close();
  onOther->Close();
  Query(u"DROP TABLE t")->ExecSQL();
  onOther->SQL().setText(u"DROP TABLE t");
  onOther->ExecSQL();
  other->Close();
}

// The rows of a query as "col=value|..." lines, in the query's order.
std::vector<std::string> rowsOf(TnxQuery& aQuery) {
  std::vector<std::string> rows;
  for (aQuery.First(); !aQuery.Eof(); aQuery.Next()) {
    std::string row;
    for (int i = 0; i < aQuery.FieldCount(); ++i)
      row += toUtf8(aQuery.Fields()[i]->FieldName()) + "=" + toUtf8(aQuery.Fields()[i]->AsString()) + "|";
    rows.push_back(row);
  }
  return rows;
}

// A prepared query run again with new values answers as a query opened
// afresh with those values, wherever its parameters stand: in the WHERE, in
// sub-queries of every kind and depth, in a derived table, in a UNION's
// second query; and again after the table changed its columns.
TEST_F(RealQueryFixture, APreparedQueryAnswersEachRunsValuesInEverySubQuery) {
  Query(u"CREATE TABLE t (A INTEGER, B NVARCHAR(10)); CREATE TABLE u (K INTEGER, A INTEGER)")->ExecSQL();
  for (int a = 1; a <= 4; ++a)
    Query(u"INSERT INTO t VALUES (" + nxIntToStr(a) + u", 'b" + nxIntToStr(a) + u"'); INSERT INTO u VALUES (" +
          nxIntToStr(a * 10) + u", " + nxIntToStr(5 - a) + u")")
        ->ExecSQL();
  const char16_t* const texts[] = {
      u"SELECT A, B FROM t WHERE A = :id",
      u"SELECT A, (SELECT K FROM u WHERE u.A = :id) AS S FROM t ORDER BY A",
      u"SELECT A FROM t WHERE A IN (SELECT A FROM u WHERE K > :id * 10) ORDER BY A",
      u"SELECT A FROM t WHERE EXISTS (SELECT * FROM u WHERE u.A = t.A AND u.K = :id * 10) ORDER BY A",
      u"SELECT A FROM t WHERE A IN (SELECT A FROM u WHERE K IN (SELECT K FROM u WHERE A >= :id)) ORDER BY A",
      u"SELECT d.A FROM (SELECT A FROM t WHERE A <= :id) d ORDER BY d.A",
      u"SELECT A FROM t WHERE A = 1 UNION SELECT A FROM u WHERE K = :id * 10",
      u"SELECT A FROM t WHERE A < (SELECT MAX(A) FROM u WHERE K >= :id * 10) ORDER BY A",
  };
  const int values[] = {1, 3, 2, 3, 4};
  const auto fresh = [&](const char16_t* aText, int aValue) {
    TnxQuery* f = Query(aText);
    f->ParamByName(u"id").SetAsInteger(aValue);
    f->Open();
    std::vector<std::string> rows = rowsOf(*f);
    f->Close();
    return rows;
  };
  for (const char16_t* text : texts) {
    SCOPED_TRACE(toUtf8(text));
    TnxQuery* q = Query(text);
    q->Prepare();
    std::vector<std::vector<std::string>> seen;
    for (int value : values) {
      q->Close();
      q->ParamByName(u"id").SetAsInteger(value);
      q->Open();
      const std::vector<std::string> rows = rowsOf(*q);
      EXPECT_EQ(rows, fresh(text, value)) << "value " << value;
      seen.push_back(rows);
    }
    // The values give the text different answers, so a run that kept the
    // last run's rows would show.
    EXPECT_NE(seen[0], seen[1]);
    q->Close();
    Query(u"ALTER TABLE u ADD COLUMN C INTEGER DEFAULT 0")->ExecSQL();
    for (int value : {2, 1}) {
      q->ParamByName(u"id").SetAsInteger(value);
      q->Open();
      EXPECT_EQ(rowsOf(*q), fresh(text, value)) << "after ALTER, value " << value;
      q->Close();
    }
    Query(u"ALTER TABLE u DROP COLUMN C")->ExecSQL();
  }
}

// Each run of a prepared query reports its own outcome: a failure's text is
// the failure of that run, and a run after a failure gives its rows.
TEST_F(RealQueryFixture, EachRunOfAPreparedQueryReportsItsOwnOutcome) {
  TnxQuery* q = Query(u"SELECT ID, CAST(:v AS INTEGER) AS N FROM qbnk WHERE ID = 1");
  q->Prepare();
  struct Run {
    const char16_t* value;
    const char* failure;  // a text the failure holds (nullptr: the run succeeds)
  };
  const Run runs[] = {{u"5", nullptr}, {u"abc", "abc"}, {u"6", nullptr}, {u"xyz", "xyz"}, {u"qq", "qq"}, {u"7", nullptr}};
  for (const Run& r : runs) {
    SCOPED_TRACE(toUtf8(r.value));
    q->Close();
    q->ParamByName(u"v").SetAsString(r.value);
    if (!r.failure) {
      q->Open();
      ASSERT_EQ(q->RecordCount(), 1);
      EXPECT_EQ(q->FieldByName(u"N")->AsString(), r.value);
      continue;
    }
    try {
      q->Open();
      ADD_FAILURE() << "opened";
    } catch (const EnxDatabaseError& e) {
      const std::string text = toUtf8(e.Message());
      EXPECT_NE(text.find(r.failure), std::string::npos) << text;
      for (const Run& other : runs) {
        if (!other.failure || &other == &r) continue;
        EXPECT_EQ(text.find(other.failure), std::string::npos) << text;
      }
    }
  }
}

// A procedure written in SQL, created through a query and run through the
// stored-procedure dataset: its parameters come from the routine
// metatables, OUT and INOUT values come back.
TEST_F(RealQueryFixture, StoredProcRunsAProcedureWrittenInSql) {
  Query(u"CREATE PROCEDURE AddOne(a INTEGER, OUT b INTEGER, INOUT c INTEGER) BEGIN SET b = a + 1; SET c = c * 2; END")
      ->ExecSQL();
  TnxOwned<TStringList> names(create<TStringList>());
  db->GetStoredProcNames(names.get());
  ASSERT_EQ(names->count(), 1);
  EXPECT_EQ(toUtf8(names->strings(0)), "AddOne");

  auto* sp = create<TnxStoredProc>(nullptr);
  datasets_.push_back(sp);
  sp->SetName(u"sp1");
  sp->SetDatabase(db);
  sp->SetStoredProcName(u"AddOne");
  sp->RefreshParam();
  ASSERT_EQ(sp->Params().Count(), 3);
  EXPECT_EQ(sp->Params().Items(0).ParamType(), ptInput);
  EXPECT_EQ(sp->Params().Items(1).ParamType(), ptOutput);
  EXPECT_EQ(sp->Params().Items(2).ParamType(), ptInputOutput);
  sp->ParamByName(u"a").SetAsInteger(41);
  sp->ParamByName(u"c").SetAsInteger(7);
  sp->ExecProc();
  EXPECT_EQ(sp->ParamByName(u"b").AsInteger(), 42);
  EXPECT_EQ(sp->ParamByName(u"c").AsInteger(), 14);
  EXPECT_EQ(sp->ParamByName(u"a").AsInteger(), 41);
}

}  // namespace nxdbqueryrealtest
